// A tile's values as JSON.
#include "lab/view_json.hpp"

namespace zelvo::lab {
namespace {

// Copies a shaker's view into one flat JSON object for the page. Optional readings pass through a
// helper that writes null when they are absent, so every key is present whatever the device
// reports.
template <class Value>
nlohmann::json or_null(const std::optional<Value>& value) {
  // Tests presence, not the value, so a reading of 0 stays 0. Both branches are built as json
  // because the conditional needs one common type.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json view_json(const ShakerView& view) {
  // Made an array explicitly: a default json value is null, and a view without warnings must give
  // [].
  nlohmann::json warnings = nlohmann::json::array();
  for (const ShakerWarning& warning : view.warnings) {
    warnings.push_back({{"code", warning.code}, {"text", warning.text}});
  }
  return {{"id", view.id},
          {"uuid", view.server_uuid},
          {"name", view.name},
          {"serverType", view.server_type},
          {"instrumentType", view.instrument_type},
          {"serial", view.serial_number},
          {"host", view.host},
          {"zelvo", view.zelvo},
          {"features", view.features},
          {"reach", reach_word(view.reach)},
          {"reachDetail", view.reach_detail},
          {"state", or_null(view.state)},
          {"clampOpen", view.clamp_open},
          {"temperatureControl", view.temperature_control},
          {"lineOpen", view.line_open},
          {"locked", view.locked},
          {"actualSpeed", or_null(view.actual_speed)},
          {"targetSpeed", or_null(view.target_speed)},
          {"actualTemperature", or_null(view.actual_temperature)},
          {"targetTemperature", or_null(view.target_temperature)},
          {"elapsed", or_null(view.elapsed_s)},
          {"remaining", or_null(view.remaining_s)},
          {"duration", or_null(view.duration_s)},
          {"error", view.error},
          {"warnings", std::move(warnings)},
          {"runRecordId", view.run_record_id}};
}

}  // namespace zelvo::lab
