// Feature statuses, device label texts and the assembly of the layout model.
#include "panel/layout.hpp"

#include <algorithm>
#include <cctype>

namespace zelvo::panel {

FeatureStatuses feature_statuses(bool can_shake, bool can_elm, bool can_heat, bool error_at_start) {
  // A missing feature stays disabled even when the instrument starts in ERROR: its widgets are
  // frozen, so an "ERROR" given now would outlast the reset that brings the rest back to IDLE.
  const auto usable = [&](bool present) -> std::string {
    if (!present) return "DISABLED";
    return error_at_start ? "ERROR" : "IDLE";
  };
  const auto freeze = [](bool present) -> std::optional<std::string> {
    return present ? std::nullopt : std::optional<std::string>("FREEZE");
  };
  return {.can_shake_status = usable(can_shake),
          .can_elm_status = usable(can_elm),
          .can_heat_status = usable(can_heat),
          .can_shake_freeze = freeze(can_shake),
          .can_elm_freeze = freeze(can_elm),
          .can_heat_freeze = freeze(can_heat),
          .shake_status = can_shake ? "ON" : "OFF",
          .heat_status = can_heat ? "ON" : "OFF"};
}

std::string port_label_text(std::string_view port) {
  constexpr std::string_view device_folder = "/dev/";
  if (port.starts_with(device_folder)) return std::string(port.substr(device_folder.size()));
  if (const auto slash = port.rfind('/'); slash != std::string_view::npos) {
    return std::string(port.substr(slash + 1));
  }
  std::string upper(port);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return upper;
}

DeviceLabelTexts device_label_texts(std::string_view description, std::string_view serial_number,
                                    std::string_view port) {
  // The first word on one line, the rest as written on the next.
  const auto blank = description.find(' ');
  const std::string first(description.substr(0, blank));
  const std::string rest =
      blank == std::string_view::npos ? "" : std::string(description.substr(blank + 1));
  return {.type = first + "\n" + rest,
          .serial_number = std::string(serial_number),
          .port = port_label_text(port)};
}

toolkit::Model panel_layout_model(const LayoutResources& resources, const LayoutValues& values) {
  toolkit::Model model;
  model.widgets = panel_widgets(resources, values);
  model.class_config = panel_class_config(resources);
  model.status_single_list = {"FREEZE", "CLICKED"};
  model.status_switch_lists = {
      {"HIDE", "SHOW"},
      {"IDLE", "EXEC", "ERROR", "ECO", "RUN", "DISABLED", "BUT_PRESSED"},
      {"ON", "OFF"},
      {"ELM_OPEN", "ELM_CLOSED"},
  };
  model.status_shared_list = {
      {"SELECTED_SET", {"g_but_set_time", "g_but_set_speed", "g_but_set_acc", "g_but_set_temp"}},
      {"SELECTED_DIGIT", {"g_but_digit_3", "g_but_digit_2", "g_but_digit_1", "g_but_digit_0"}},
  };
  return model;
}

}  // namespace zelvo::panel
