// The start-up procedure that connects the instrument and builds the panel's model.
#include "panel/model_init.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/device_test_hook.hpp"
#include "panel/config_check.hpp"
#include "panel/device_search.hpp"
#include "panel/end_program.hpp"
#include "panel/layout.hpp"
#include "panel/picture_preload.hpp"
#include "panel/window.hpp"

namespace zelvo::panel {

namespace {

void log_error(const App& app, const std::string& message) {
  if (app.logger) {
    spdlog::error(message);
  }
}

// Shows the dialog (when there is a text for one), writes the log text on standard error and in
// the log, and ends the program with status 0.
[[noreturn]] void fail_start(App& app, const std::string& dialog_text,
                             const std::string& log_text) {
  if (!dialog_text.empty()) {
    app.show_error_dialog(dialog_text);
  }
  end_program_with_message(log_text, app.logger, 0);
}

// Makes the panel's fonts. Asking each for its line height makes Tk open it now rather than
// when the first widget that uses it is drawn.
void make_fonts(App& app, PanelModel& model) {
  for (const auto& font : kPanelFonts) {
    const toolkit::Font made = app.root->create_font(font_spec(font, app.frame_scale));
    app.root->call({"font", "metrics", made, "-linespace"});
    model.fonts.*font.member = made;
  }
}

// The start-up work that needs no instrument, done a step at a time while the instrument is
// searched: the pictures, one by one, then the fonts.
class WorkAhead {
 public:
  WorkAhead(App& app, PanelModel& model)
      : app_(app), model_(model), pictures_(*app.root, app.path_to_images_abs, app.frame_scale) {}

  /// Does the next step; false when none is left.
  bool step() {
    if (pictures_.load_next()) return true;
    if (fonts_made_) return false;
    finish_fonts();
    return true;
  }
  /// The fonts, unless a step has made them.
  void finish_fonts() {
    if (!fonts_made_) make_fonts(app_, model_);
    fonts_made_ = true;
  }
  PicturePreload& pictures() { return pictures_; }

 private:
  App& app_;
  PanelModel& model_;
  PicturePreload pictures_;
  bool fonts_made_ = false;
};

// The search's end wakes the wait for events; the limit only bounds a wait that nothing ends.
constexpr std::chrono::milliseconds kSearchWaitLimit{1000};

// Searches on a thread of its own while this thread answers the window's events and does the
// work ahead, a step between two looks at the events; with the work done, it sleeps until an
// event comes, the search's end among them. A close request meanwhile cancels the search
// (request_close).
std::unique_ptr<kernel::ZelvoDevice> connect_device(App& app, WorkAhead& work) {
  try {
    app.device_search = std::make_unique<DeviceSearch>(
        kernel::detail::DeviceAccess::make({.port_name = app.arguments.com_port,
                                            .serial_number = app.arguments.serial_number,
                                            .create_log_file = app.arguments.logging,
                                            .time_scale = app.device_time_scale,
                                            .front_end = "panel"},
                                           app.device_clock),
        [wake = app.root->make_poster(".", "<<DeviceSearchEnded>>")] { wake.post(); });
    for (bool working = true; !app.device_search->wait_for(std::chrono::milliseconds::zero());) {
      if (working) {
        app.root->update();
        working = work.step();
      } else {
        app.root->handle_next_event(kSearchWaitLimit);
      }
    }
    return std::exchange(app.device_search, nullptr)->take_device();
  } catch (const kernel::ZelvoDeviceCommunicationError& e) {
    app.device_search.reset();
    fail_start(app, connection_error_text(e.error_msg), e.what());
  }
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

SetValueLimits limits_of(const ZelvoDeviceEntry& entry) {
  return {.min_speed = static_cast<int>(entry.min_speed.value_or(0)),
          .max_speed = static_cast<int>(entry.max_speed.value_or(0)),
          .min_acc = static_cast<int>(entry.min_acc.value_or(0)),
          .max_acc = static_cast<int>(entry.max_acc.value_or(0)),
          .min_temp = entry.min_temp.value_or(0),
          .max_temp = entry.max_temp.value_or(0)};
}

// The set values from the settings file, or the defaults (with a splash warning) when the file
// cannot be read or fails the check.
SetValues read_set_values(App& app, bool can_shake, bool can_heat, const SetValueLimits& limits) {
  const std::string& file_name = app.arguments.cfg_file_name;
  std::string error;
  try {
    const nlohmann::json source = file_name.empty() ? to_json_object(kDefaultSetValues)
                                                    : toolkit::read_config_file(file_name);
    return check_config_dict(source, can_shake, can_heat, kDefaultSetValues, limits);
  } catch (const toolkit::VEZ_TK_ReadConfigError& e) {
    error = e.what();
  } catch (const Parse_Error_ZelvoDevice_conf& e) {
    error = e.what();
  }
  log_error(app, fmt::format("Config file error: {}. Use default values.", error));
  SetValues values;
  try {
    values = check_config_dict(to_json_object(kDefaultSetValues), can_shake, can_heat,
                               kDefaultSetValues, limits);
  } catch (const Parse_Error_ZelvoDevice_conf&) {
    fail_start(app, "", "Error in evaluation of hard coded default values. Should not happen.");
  }
  if (!file_name.empty()) {
    const std::string message = fmt::format("Config file error: {}\tUse default values.", error);
    append_splash_warning(app, "\n\t- " + message);
    log_error(app, message);
    wait_answering_events(app, std::chrono::seconds(2));
  }
  return values;
}

// The error list of an instrument that is in "ERROR" at start.
std::string start_error_text(App& app, kernel::ZelvoDevice& device) {
  try {
    return trimmed(device.exec_cmd("gel", {.publish = false}).value_or(""));
  } catch (const kernel::ZelvoDeviceError& e) {
    fail_start(app, e.what(), e.what());
  }
}

void load_pictures(PanelModel& model, PicturePreload& pictures) {
  for (const auto file : kPictureFiles) {
    model.pictures.emplace(std::string(file), pictures.open(file));
  }
}

void bind_keys(App& app) {
  // Tk's focus traversal turns Tab into the virtual event <<NextWindow>>, whose binding on "all"
  // wins over a plain <Tab> binding, and <<PrevWindow>> takes Shift with Tab (ISO_Left_Tab on
  // X11). The panel has no focus to move, so both are given back.
  app.root->call({"event", "delete", "<<NextWindow>>", "<Tab>"});
  app.root->call({"event", "delete", "<<PrevWindow>>", "<Shift-Tab>", "<ISO_Left_Tab>"});
  for (const auto key : kBoundKeys) {
    app.root->bind("all", std::string(key), *app.update_model);
  }
}

}  // namespace

std::string connection_error_text(const std::string& error_msg) {
  const std::string stars(44, '*');
  return fmt::format("{}\n\nConnection error  - {}\n\n{}", stars, error_msg, stars);
}

std::unique_ptr<PanelModel> model_init(App& app) {
  auto model = std::make_unique<PanelModel>();
  ZelvoDeviceEntry& entry = model->zelvodevice;
  WorkAhead work(app, *model);
  entry.device = connect_device(app, work);
  kernel::ZelvoDevice& device = *entry.device;

  const kernel::Features features = device.get_features();
  const bool can_shake = features.can_shake.value_or(false);
  const bool can_elm = features.can_elm.value_or(false);
  const bool can_heat = features.can_temp.value_or(false);

  const kernel::DeviceInfo info = device.get_info();
  const DeviceLabelTexts labels =
      device_label_texts(info.description, info.serial_number.value_or(""), info.port.value_or(""));

  const kernel::ShakeRange shake = device.get_shake_range();
  entry.min_speed = shake.min_speed;
  entry.max_speed = shake.max_speed;
  entry.min_acc = shake.min_acc;
  entry.max_acc = shake.max_acc;
  const kernel::TempRange temp = device.get_temp_range();
  if (temp.min_temp) {
    entry.min_temp = static_cast<int>(std::trunc(*temp.min_temp * 10));
    entry.max_temp = static_cast<int>(std::trunc(temp.max_temp.value_or(0) * 10));
  }

  model->set_value_limits = limits_of(entry);
  model->zelvodevice_conf = read_set_values(app, can_shake, can_heat, model->set_value_limits);

  const kernel::StatusTriple status = device.get_status();
  model->zelvodevice_status_gui.store(status[0]);
  model->elm_status_gui = status[1];
  model->temp_status_gui = status[2];
  const bool error_at_start = status[0] == "ERROR";
  std::optional<std::string> error_text;
  if (error_at_start) {
    error_text = start_error_text(app, device);
  }

  const auto& picture_folder = app.path_to_images_abs;
  if (!std::filesystem::is_directory(picture_folder)) {
    const std::string message = "Path to images not found. Exit program.";
    fail_start(app, message, message);
  }
  load_pictures(*model, work.pictures());
  work.finish_fonts();
  bind_keys(app);

  const LayoutResources resources{
      .picture = [pictures = &model->pictures](
                     std::string_view file) { return pictures->find(file)->second; },
      .fonts = model->fonts,
      .update_model = *app.update_model};
  const LayoutValues values{
      .features = feature_statuses(can_shake, can_elm, can_heat, error_at_start),
      .device = labels,
      .set_values = model->zelvodevice_conf,
      .start_error_text = error_text};
  model->gui = panel_layout_model(resources, values);
  try {
    toolkit::validate_complete_init_model(model->gui);
    model->gui.widget_names = toolkit::create_widget_name_lists(model->gui);
  } catch (const toolkit::VEZ_TK_ValidationError& e) {
    fail_start(app, "", e.what());
  }
  return model;
}

}  // namespace zelvo::panel
