// The widget table: the 39 elements of the window in the order they are created. A widget made
// later lies above one made earlier, so the device labels lie above the start area and the run
// information panel above the digit editor.
//
// Positions are x, the distance of the bottom edge from the bottom of the frame, width and
// height, in design units.
#include <string>

#include "panel/layout.hpp"

namespace zelvo::panel {
namespace {

using toolkit::DesignLength;
using toolkit::OptionMap;
using toolkit::Place;
using toolkit::StatusList;
using toolkit::WidgetRecord;

// Builds the table of widget records that describes the window. panel_widgets fills an ordered map
// through two helpers: at turns design numbers into a place, and label joins it with classes,
// group, statuses and Tk options. Texts, fonts, pictures and feature statuses come from the two
// arguments, so pictures and fonts must be loaded before the call. A picture and the label on it
// are separate records tied by the same group string. The height goes into the place twice because
// the vertical position, given from the bottom edge, needs it as well as the size.
Place at(int x, int bottom, DesignLength width, DesignLength height) {
  return {.x = x, .y = {.height = height, .bottom = bottom}, .width = width, .height = height};
}

// Every element is a Tk Label, buttons included, so classes, statuses and options are what tell
// them apart. Strings, lists and options arrive by value and are moved into the record, so a
// caller can pass temporaries or keep its own copy.
WidgetRecord label(std::string group, toolkit::NameList classes, Place place, StatusList status,
                   OptionMap config) {
  return {.type = "Label",
          .classes = std::move(classes),
          .group = std::move(group),
          .config = std::move(config),
          .place = place,
          .status = std::move(status)};
}

// Passed as the group of widgets that consist of a single record, such as the toggles and the
// separators.
const std::string kNoGroup;
// Shared by the start area and the three device labels on it: a label covers its part of the
// button, so it has to carry the same hint.
const std::string kTooltipProcess = "Start|Stop Device";
// White and grey repeat color_txt_bright and color_txt_dark of layout_styles.hpp, so a change of
// text colour there has to be made here too.
const std::string kWhite = "#ffffff";
const std::string kGrey = "#666666";

}  // namespace

// Names must be unique: insert_or_assign with a name already in the map replaces the earlier
// record, and a widget would vanish without an error.
toolkit::OrderedMap<WidgetRecord> panel_widgets(const LayoutResources& resources,
                                                const LayoutValues& values) {
  const auto& picture = resources.picture;
  const auto& fonts = resources.fonts;
  const auto& f = values.features;
  const auto& set = values.set_values;
  // Null unless the instrument was in "ERROR" at start; the error list may still be an empty
  // string, which is not null. Both branches are written as OptionValue because the conditional
  // operator needs one common type.
  const toolkit::OptionValue start_error_text = values.start_error_text
                                                    ? toolkit::OptionValue(*values.start_error_text)
                                                    : toolkit::OptionValue(toolkit::null_value);

  toolkit::OrderedMap<WidgetRecord> w;
  // Start and stop area with the device labels.
  w.insert_or_assign("but_process",
                     label("g_but_process", {"gui", "but_process"}, at(0, 72, 462, 396), {"IDLE"},
                           {{"relief", "flat"}, {"tooltip", kTooltipProcess}}));
  // The box is 115 high against 55 for the labels below, which leaves room for a type text of more
  // than one line; "justify" matters only in that case.
  w.insert_or_assign(
      "but_zelvodevice_label_type",
      label("g_but_process", {"gui", "but_zelvodevice_label"}, at(12, 345, 300, 115), {"IDLE"},
            {{"text", values.device.type},
             {"anchor", "w"},
             {"bd", 0},
             {"font", fonts.font_zelvodevice_type},
             {"justify", "left"},
             {"tooltip", kTooltipProcess}}));
  // Serial number and port share one line: this box ends at 12 + 250 = 262 and the port's starts
  // at 280. Their opposite anchors push the texts to the outer edges.
  w.insert_or_assign(
      "but_zelvodevice_label_sn",
      label("g_but_process", {"gui", "but_zelvodevice_label"}, at(12, 84, 250, 55), {"IDLE"},
            {{"text", "S/N " + values.device.serial_number},
             {"anchor", "w"},
             {"bd", 0},
             {"font", fonts.font_zelvodevice_sn_com},
             {"tooltip", kTooltipProcess}}));
  w.insert_or_assign(
      "but_zelvodevice_label_com",
      label("g_but_process", {"gui", "but_zelvodevice_label"}, at(280, 84, 170, 55), {"IDLE"},
            {{"text", values.device.port},
             {"bd", 0},
             {"anchor", "e"},
             {"font", fonts.font_zelvodevice_sn_com},
             {"tooltip", kTooltipProcess}}));
  // Feature column.
  w.insert_or_assign(
      "but_toggle_shake",
      label(kNoGroup, {"gui", "but_toggle_shake"}, at(468, 276, 216, 192),
            {f.can_shake_status, f.shake_status, f.can_shake_freeze},
            {{"image", picture("but_toggle_shake.png")}, {"tooltip", "On|Off Shaking"}}));
  // The feature buttons form a two by two grid: 468 + 216 = 684 leaves 6 units before the column
  // at 690, and 72 + 192 = 264 leaves 12 below the row at 276.
  w.insert_or_assign(
      "but_toggle_heat",
      label(kNoGroup, {"gui", "but_toggle_heat"}, at(690, 276, 216, 192),
            {f.can_heat_status, f.heat_status, f.can_heat_freeze},
            {{"image", picture("but_toggle_heat.png")}, {"tooltip", "On|Off Heating"}}));
  // No image is set here, nor for the start area, the set-value buttons and the digit background.
  // Their files in kPictureFiles come in pairs, such as open and close, and this table names
  // neither of a pair.
  w.insert_or_assign("but_elm", label(kNoGroup, {"gui", "but_elm"}, at(468, 72, 216, 192),
                                      {"ELM_CLOSED", f.can_elm_status, f.can_elm_freeze},
                                      {{"relief", "flat"}, {"tooltip", "Open|Close ELM"}}));
  w.insert_or_assign("but_reset",
                     label(kNoGroup, {"gui", "but_reset"}, at(690, 72, 216, 192), {"IDLE"},
                           {{"image", picture("but_reset.png")},
                            {"tooltip", "Reboot Device (Double Click to execute)"}}));
  // Set-value buttons and their labels.
  w.insert_or_assign("but_set_time", label("g_but_set_time", {"gui", "but_set", "but_set_time"},
                                           at(930, 276, 288, 192), {"IDLE", "SELECTED_SET"}, {}));
  // Only the time button and this label start with "SELECTED_SET", so time is the set value
  // selected at start. Both records need the status, as they are drawn separately.
  w.insert_or_assign("but_set_label_time", label("g_but_set_time", {"gui", "but_set"},
                                                 at(954, 294, 240, 57), {"IDLE", "SELECTED_SET"},
                                                 {{"text", "00:05:30"},
                                                  {"anchor", "e"},
                                                  {"bd", 0},
                                                  {"font", fonts.font_zelvodevice_set_vals_time}}));
  // The set-value buttons repeat every 300 units, 288 wide with a gap of 12. Each label starts 24
  // units in and is 240 wide, which leaves 24 on the right as well. Speed and acceleration take
  // the shaking statuses, because both depend on that feature.
  w.insert_or_assign("but_set_speed",
                     label("g_but_set_speed", {"gui", "but_set", "but_set_speed"},
                           at(1230, 276, 288, 192), {f.can_shake_status, f.can_shake_freeze}, {}));
  w.insert_or_assign("but_set_label_speed",
                     label("g_but_set_speed", {"gui", "but_set"}, at(1254, 294, 240, 57),
                           {f.can_shake_status, f.can_shake_freeze},
                           {{"text", set.set_speed},
                            {"anchor", "e"},
                            {"bd", 0},
                            {"font", fonts.font_zelvodevice_set_vals}}));
  w.insert_or_assign("but_set_acc",
                     label("g_but_set_acc", {"gui", "but_set", "but_set_acc"},
                           at(1530, 276, 288, 192), {f.can_shake_status, f.can_shake_freeze}, {}));
  w.insert_or_assign("but_set_label_acc",
                     label("g_but_set_acc", {"gui", "but_set"}, at(1554, 294, 240, 57),
                           {f.can_shake_status, f.can_shake_freeze},
                           {{"text", set.set_acc},
                            {"anchor", "e"},
                            {"bd", 0},
                            {"font", fonts.font_zelvodevice_set_vals}}));
  // Follows the heating feature instead of shaking. Its right edge, 1830 + 288 = 2118, is also
  // that of the status strip, so a wider column would stick out beyond the strip.
  w.insert_or_assign("but_set_temp", label("g_but_set_temp", {"gui", "but_set", "but_set_temp"},
                                           at(1830, 276, 288, 192),
                                           {f.can_heat_status, f.can_heat_freeze, "SHOW"}, {}));
  w.insert_or_assign("but_set_label_temp",
                     label("g_but_set_temp", {"gui", "but_set"}, at(1854, 294, 240, 57),
                           {f.can_heat_status, f.can_heat_freeze},
                           {{"text", set.set_temp},
                            {"anchor", "e"},
                            {"bd", 0},
                            {"font", fonts.font_zelvodevice_set_vals}}));
  // Digit editor: background, four digits (picture and label), separators, up and down.
  w.insert_or_assign("but_digit_bgimg",
                     label(kNoGroup, {"gui", "but_set_digit_bg_img", "but_set_digit"},
                           at(930, 72, 786, 192), {"IDLE", "SHOW"}, {}));
  // The digit pictures repeat every 198 units, 180 wide with a gap of 18 that the separators fill.
  // Bottom 78 and height 180 leave 6 units of the background free above and below.
  const auto digit_picture = [&](int x, const char* group, StatusList status) {
    return label(group, {"gui", "but_set_digit"}, at(x, 78, 180, 180), std::move(status),
                 {{"image", picture("but_digit.png")}});
  };
  // Takes the same x and group as the matching digit_picture, so that the text stays on its
  // picture; call it after the picture, or the picture would cover the text.
  const auto digit_label = [&](int x, const char* group, StatusList status, OptionMap config) {
    return label(group, {"gui", "but_set_digit"}, at(x, 108, 180, 114), std::move(status),
                 std::move(config));
  };
  // digit_label takes its options by value, so each use gets a copy and this map stays intact for
  // the next digit.
  const OptionMap digit_text{
      {"text", ""}, {"anchor", "center"}, {"bd", 0}, {"font", fonts.font_digit}};
  // Digits are numbered from the right, like decimal places: 3 is the leftmost and 0 the
  // rightmost.
  w.insert_or_assign("but_digit_3", digit_picture(936, "g_but_digit_3", {"IDLE", "SHOW"}));
  w.insert_or_assign("but_digit_label_3",
                     digit_label(936, "g_but_digit_3", {"IDLE", "SHOW"}, digit_text));
  w.insert_or_assign("but_digit_2", digit_picture(1134, "g_but_digit_2", {"IDLE", "SHOW"}));
  w.insert_or_assign("but_digit_label_2",
                     digit_label(1134, "g_but_digit_2", {"IDLE", "SHOW"}, digit_text));
  w.insert_or_assign("but_digit_1", digit_picture(1332, "g_but_digit_1", {"IDLE", "SHOW"}));
  w.insert_or_assign("but_digit_label_1",
                     digit_label(1332, "g_but_digit_1", {"IDLE", "SHOW"}, digit_text));
  // The rightmost digit starts as the selected one; its picture and its label both carry
  // "SELECTED_DIGIT" and should change together.
  w.insert_or_assign("but_digit_0",
                     digit_picture(1530, "g_but_digit_0", {"IDLE", "SHOW", "SELECTED_DIGIT"}));
  w.insert_or_assign("but_digit_label_0",
                     digit_label(1530, "g_but_digit_0", {"IDLE", "SHOW", "SELECTED_DIGIT"},
                                 {{"text", ""}, {"bd", 0}}));
  // Width 18 is exactly the gap between two digits, for example from 1134 + 180 = 1314 to 1332. Tk
  // accepts "c" as short for "center".
  const auto separator = [&](int x, int bottom, const char* text) {
    return label(kNoGroup, {"gui", "but_set_digit"}, at(x, bottom, 18, 80), {"IDLE", "HIDE"},
                 {{"text", text}, {"anchor", "c"}, {"font", fonts.font_digit_sep}});
  };
  w.insert_or_assign("but_digit_two_points_left", separator(1314, 130, ":"));
  w.insert_or_assign("but_digit_two_points_right", separator(1512, 130, ":"));
  // Shares the gap at 1512 with the right colon, so the two are alternatives; both start with
  // "HIDE". It sits 12 units lower than the colon.
  w.insert_or_assign("but_digit_one_point_right", separator(1512, 118, "."));
  // Starts at 1728, beyond the digit background's edge at 1716, so the run information panel does
  // not cover the up and down buttons.
  w.insert_or_assign("but_count_up",
                     label(kNoGroup, {"gui"}, at(1728, 72, 192, 192), {"IDLE"},
                           {{"relief", "flat"}, {"image", picture("but_count_up.png")}}));
  w.insert_or_assign("but_count_down",
                     label(kNoGroup, {"gui"}, at(1926, 72, 192, 192), {"IDLE"},
                           {{"relief", "flat"}, {"image", picture("but_count_down.png")}}));
  // Status strip.
  const char* strip = "g_lbl_device_status";
  // Must come before the other records of its group: it spans the whole strip and would hide them
  // if it were made later.
  w.insert_or_assign("lbl_device_status",
                     label(strip, {"gui", "lbl_device_status"}, at(0, 0, 2118, 60), {"IDLE"},
                           {{"image", picture("lbl_status_bgimage.png")}}));
  w.insert_or_assign("lbl_device_status_lbl",
                     label(strip, {"gui", "lbl_device_status", "lbl_device_status_lbl"},
                           at(1900, 10, 200, 40), {"IDLE"},
                           {{"foreground", kWhite},
                            {"anchor", "e"},
                            {"bd", 0},
                            {"font", fonts.font_zelvodevice_status_line}}));
  // Width and height come from the picture rather than from design numbers, so a new marker file
  // changes the size without an edit here. The marker overlaps the status label and lies above it.
  w.insert_or_assign("lbl_device_status_marker",
                     label(strip, {"gui", "lbl_device_status"},
                           at(1925, 16, toolkit::use_image, toolkit::use_image), {"IDLE"},
                           {{"foreground", kWhite}, {"image", picture("lbl_status_marker.png")}}));
  // Ends at 500 + 1345 = 1845, short of the status label at 1900, so a long error text does not
  // run into the status.
  w.insert_or_assign("lbl_device_status_msg",
                     label(strip, {"gui", "lbl_device_status"}, at(500, 9, 1345, 45), {"IDLE"},
                           {{"foreground", kWhite},
                            {"anchor", "e"},
                            {"bd", 0},
                            {"font", fonts.font_zelvodevice_status_line},
                            {"text", start_error_text}}));
  // Overlaps the message from 500 to 815 and lies above it. The tooltip is anchored left and the
  // message right, which keeps short texts apart.
  w.insert_or_assign("lbl_gui_tooltip",
                     label(strip, {"gui", "lbl_device_status"}, at(15, 7, 800, 48), {"IDLE"},
                           {{"foreground", kWhite},
                            {"anchor", "w"},
                            {"bd", 0},
                            {"font", fonts.font_zelvodevice_status_line},
                            {"text", ""}}));
  // Run information panel, shown only during a run.
  const char* run = "g_lbl_run_info";
  // Has the same place as but_digit_bgimg, so it covers the digit editor exactly; move or resize
  // both together.
  w.insert_or_assign("lbl_run_info", label(run, {"gui", "lbl_run_info"}, at(930, 72, 786, 192),
                                           {"IDLE"}, {{"image", picture("lbl_run_info_s.png")}}));
  // Values show "-" until a real one is set. The font and the height of 57 match the set-value
  // labels, so set and running values look alike.
  const auto run_value = [&](int x, StatusList status) {
    return label(run, {"gui", "lbl_run_info"}, at(x, 90, 256, 57), std::move(status),
                 {{"text", "-"},
                  {"foreground", kGrey},
                  {"anchor", "center"},
                  {"bd", 0},
                  {"font", fonts.font_zelvodevice_set_vals}});
  };
  w.insert_or_assign("lbl_run_info_time", run_value(954, {"IDLE"}));
  // Speed follows the shaking statuses and temperature the heating ones, as their set-value labels
  // do, while the time depends on no feature.
  w.insert_or_assign("lbl_run_info_speed",
                     run_value(1195, {f.can_shake_status, f.can_shake_freeze}));
  w.insert_or_assign("lbl_run_info_temp", run_value(1457, {f.can_heat_status, f.can_heat_freeze}));
  return w;
}

}  // namespace zelvo::panel
