// Small models for the toolkit tests: the panel's status lists with a handful of widgets and
// groups, so that each test shows its fault on a few records.
#pragma once

#include <optional>
#include <string>

#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::test {

/// The status lists of the control panel.
inline void add_panel_status_lists(toolkit::Model& model) {
  model.status_single_list = {"FREEZE", "CLICKED"};
  model.status_switch_lists = {{"HIDE", "SHOW"},
                               {"IDLE", "EXEC", "ERROR", "ECO", "RUN", "DISABLED", "BUT_PRESSED"},
                               {"ON", "OFF"},
                               {"ELM_OPEN", "ELM_CLOSED"}};
  model.status_shared_list.insert_or_assign("SELECTED_SET",
                                            toolkit::NameList{"g_set_time", "g_set_speed", "lone"});
  model.status_shared_list.insert_or_assign("SELECTED_DIGIT",
                                            toolkit::NameList{"g_digit_1", "g_digit_0"});
}

/// A label record of the given group and statuses, 100 x 50 design units at (x, top 0).
inline toolkit::WidgetRecord label(std::string group, toolkit::StatusList status, int x = 0) {
  return toolkit::WidgetRecord{
      .type = "Label",
      .classes = {"gui"},
      .group = std::move(group),
      .place = {.x = x, .y = {.height = 50, .bottom = 418}, .width = 100, .height = 50},
      .status = std::move(status)};
}

/// Two set-value groups, two digit groups and two loose widgets, validated and with name lists.
///   g_set_time: time, time_label     g_set_speed: speed, speed_label
///   g_digit_1: digit_1               g_digit_0: digit_0, digit_label_0
///   lone, other (no group)
inline toolkit::Model status_model() {
  toolkit::Model model;
  add_panel_status_lists(model);
  model.class_config.insert_or_assign("gui", toolkit::OrderedMap<toolkit::OptionMap>{});
  model.widgets.insert_or_assign("time", label("g_set_time", {"IDLE", "SELECTED_SET"}));
  model.widgets.insert_or_assign("time_label", label("g_set_time", {"IDLE", "SELECTED_SET"}));
  model.widgets.insert_or_assign("speed", label("g_set_speed", {"IDLE"}));
  model.widgets.insert_or_assign("speed_label", label("g_set_speed", {"IDLE"}));
  model.widgets.insert_or_assign("digit_1", label("g_digit_1", {"IDLE", "SHOW"}));
  model.widgets.insert_or_assign("digit_0", label("g_digit_0", {"IDLE", "SHOW", "SELECTED_DIGIT"}));
  model.widgets.insert_or_assign("digit_label_0",
                                 label("g_digit_0", {"IDLE", "SHOW", "SELECTED_DIGIT"}));
  model.widgets.insert_or_assign("lone", label("", {"IDLE"}));
  model.widgets.insert_or_assign("other", label("", {"IDLE", "HIDE"}));
  toolkit::validate_complete_init_model(model);
  model.widget_names = toolkit::create_widget_name_lists(model);
  return model;
}

}  // namespace zelvo::test
