// The run records as JSON.
#include "kernel/record/record_json.hpp"

#include <nlohmann/json.hpp>

namespace zelvo::kernel {
namespace {

template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json json_of(const RunRecord& run, bool whole) {
  nlohmann::json record{
      {"id", run.id},
      {"instrument",
       {{"type", run.instrument_type},
        {"serial_number", run.serial_number},
        {"version", run.version},
        {"port", run.port}}},
      {"front_end", run.front_end},
      {"caller", run.caller},
      {"user", run.user},
      {"host", run.host},
      {"started", iso_utc(run.started_ms)},
      {"ended", run.ended_ms ? nlohmann::json(iso_utc(*run.ended_ms)) : nullptr},
      {"set",
       {{"speed", optional_json(run.set.speed)},
        {"acceleration", optional_json(run.set.acceleration)},
        {"duration", optional_json(run.set.duration)},
        {"temperature", optional_json(run.set.temperature)},
        {"temperature_control", run.set.temperature_control}}},
      {"end", end_word(run)},
      {"error", run.end.error_code.empty()
                    ? nlohmann::json(nullptr)
                    : nlohmann::json{{"code", run.end.error_code}, {"text", run.end.error_text}}}};
  if (!whole) return record;
  nlohmann::json warnings = nlohmann::json::array();
  for (const RecordedWarning& warning : run.warnings) {
    warnings.push_back({{"time", static_cast<double>(warning.at_ms) / 1000.0},
                        {"code", warning.code},
                        {"text", warning.text}});
  }
  record["warnings"] = std::move(warnings);
  // Column lists, ready for a data frame.
  nlohmann::json time = nlohmann::json::array();
  nlohmann::json speed = nlohmann::json::array();
  nlohmann::json temperature = nlohmann::json::array();
  nlohmann::json remaining = nlohmann::json::array();
  for (const RecordedSample& sample : run.samples) {
    time.push_back(static_cast<double>(sample.t_ms) / 1000.0);
    speed.push_back(optional_json(sample.speed));
    temperature.push_back(optional_json(sample.temperature));
    remaining.push_back(optional_json(sample.remaining));
  }
  record["samples"] = {{"time", std::move(time)},
                       {"speed", std::move(speed)},
                       {"temperature", std::move(temperature)},
                       {"remaining", std::move(remaining)}};
  return record;
}

// Text that is not UTF-8 is replaced rather than refused: a record built elsewhere than by the
// reader (which reads valid text only) still prints.
std::string dump(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string end_word(const RunRecord& run) { return run.end.how.empty() ? "running" : run.end.how; }

std::string run_json(const RunRecord& run, bool whole, int indent) {
  return dump(json_of(run, whole), indent);
}

std::string runs_json(const std::vector<RunRecord>& runs, bool whole, int indent) {
  nlohmann::json records = nlohmann::json::array();
  for (const RunRecord& run : runs) records.push_back(json_of(run, whole));
  return dump(records, indent);
}

}  // namespace zelvo::kernel
