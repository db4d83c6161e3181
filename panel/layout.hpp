// The panel's window as data: 39 widget records, the classes with the options each status
// means, and the status lists, assembled into the toolkit's model. The tables themselves live in
// layout_widgets.cpp, layout_classes.cpp and layout_styles.cpp.
//
// The window is a frame of 2118 x 468 design units. From left to right: the start/stop area with
// the device labels, the feature column (shaking, heating, clamp, reset), the four set-value
// buttons above the digit editor (or, during a run, the run information panel), and the status
// strip along the bottom. Where widgets overlap, a later one lies above an earlier one.
//
// Thread safety: building the model touches no Tk; the resources it refers to (pictures, fonts,
// the update callback) belong to the event-loop thread, and so does the model.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "panel/layout_styles.hpp"
#include "panel/set_values.hpp"
#include "toolkit/widget_model.hpp"

namespace zelvo::panel {

/// Widget statuses that follow from what the instrument can do (see feature_statuses).
struct FeatureStatuses {
  std::string can_shake_status = "IDLE";
  std::string can_elm_status = "IDLE";
  std::string can_heat_status = "IDLE";
  std::optional<std::string> can_shake_freeze = std::nullopt;
  std::optional<std::string> can_elm_freeze = std::nullopt;
  std::optional<std::string> can_heat_freeze = std::nullopt;
  std::string shake_status = "ON";
  std::string heat_status = "ON";
};

/// Statuses for an instrument with the given features: "IDLE", no freeze and "ON" for a feature
/// it has; "DISABLED", "FREEZE" and "OFF" for one it lacks. An instrument in "ERROR" at start
/// gets "ERROR" in place of "IDLE" for the features it has; a missing one stays "DISABLED".
FeatureStatuses feature_statuses(bool can_shake, bool can_elm, bool can_heat, bool error_at_start);

/// The texts of the three device labels.
struct DeviceLabelTexts {
  std::string type;           ///< the description's first word, a line break, then the rest
  std::string serial_number;  ///< as the instrument reports it
  std::string port;           ///< see port_label_text
};

/// The port as its label shows it: a POSIX device by its own name below /dev ("ttyUSB0",
/// "pts/0"), another path by its last part, a Windows-style name ("com3") in upper case.
std::string port_label_text(std::string_view port);

/// Texts for the device labels from the instrument's description, serial number and port.
DeviceLabelTexts device_label_texts(std::string_view description, std::string_view serial_number,
                                    std::string_view port);

/// What the widget tables take from the instrument and the settings.
struct LayoutValues {
  FeatureStatuses features;
  DeviceLabelTexts device;
  SetValues set_values;                         ///< internal form
  std::optional<std::string> start_error_text;  ///< the instrument's error list at start
};

/// Returns the picture loaded from the file of that name ("but_digit.png").
using PictureLookup = std::function<toolkit::Image(std::string_view file_name)>;

/// The run-time objects the tables refer to.
struct LayoutResources {
  PictureLookup picture;
  PanelFonts fonts;
  /// Bound by the classes' "bind" options: the panel's update function.
  toolkit::Callback update_model;
};

/// The widget records in table order.
toolkit::OrderedMap<toolkit::WidgetRecord> panel_widgets(const LayoutResources& resources,
                                                         const LayoutValues& values);

/// Class name to status to options.
toolkit::OrderedMap<toolkit::OrderedMap<toolkit::OptionMap>> panel_class_config(
    const LayoutResources& resources);

/// The model's widget part as the panel starts: widgets, classes and status lists, not yet
/// validated (groups, layers and name lists are filled by validation).
toolkit::Model panel_layout_model(const LayoutResources& resources, const LayoutValues& values);

}  // namespace zelvo::panel
