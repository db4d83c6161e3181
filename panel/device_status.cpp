// The device-status branch of the dispatcher.
#include "panel/device_status.hpp"

#include "panel/widget_access.hpp"

namespace zelvo::panel {

namespace {

// Turns one status message into model fields, widget statuses and effects for the view. The clamp
// status is handled before the main one, and the names to redraw gather in the caller's refresh
// list. Widgets that must differ from the main status are set after the loop that gives it to
// everything, since an earlier call would be followed by the loop's.
void show_clamp_status(PanelModel& model, const std::string& elm_status, RefreshList& refresh) {
  if (elm_status != "ELM_OPEN" && elm_status != "ELM_CLOSED") {
    return;
  }
  model.elm_status_gui = elm_status;
  refresh.push_back(toolkit::set_status(model.gui, "but_elm", {elm_status}));
  if (elm_status == "ELM_OPEN") {
    refresh.push_back(toolkit::set_status(model.gui, "g_but_process", {"DISABLED", "FREEZE"}));
  } else {
    refresh.push_back(toolkit::remove_status(model.gui, "g_but_process", {"FREEZE"}));
  }
}

// With no holder left, current_selection in the editor finds nothing, so stepping and typing
// change no set value.
void drop_selection(PanelModel& model, RefreshList& refresh) {
  for (const auto shared : {"SELECTED_SET", "SELECTED_DIGIT"}) {
    if (auto holder = toolkit::get_widget_with_status_from_statusSharedList(model.gui, shared)) {
      refresh.push_back(toolkit::remove_status(model.gui, holder->entry, {shared}));
    }
  }
}

}  // namespace

void show_device_status(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  PanelModel& model = *app.model;
  RefreshList& refresh = effects.refresh;
  const kernel::StatusMessage& fields = fields_of<kernel::StatusMessage>(request);
  show_clamp_status(model, fields.elm_status, refresh);
  const std::string& status = fields.zelvodevice_status;
  if (!status.empty()) {
    model.zelvodevice_status_gui.store(status);
    for (const auto& name : model.gui.widget_names.at("AllAndGroups")) {
      refresh.push_back(toolkit::set_status(model.gui, name, {status}));
    }
    if (status == "IDLE") {
      effects.follow_ups.push_back({.update_object = "g_but_set_time"});
      if (widget_has(model.gui, "but_toggle_shake", "OFF") &&
          widget_has(model.gui, "but_toggle_heat", "OFF")) {
        // Follows the loop that has just put "IDLE" on the groups: with shaking and heating both
        // off there is nothing to start. One of them on is enough to skip this.
        refresh.push_back(toolkit::set_status(model.gui, "g_but_process", {"DISABLED"}));
      }
    } else if (status == "EXEC" || status == "ERROR") {
      drop_selection(model, refresh);
      if (status == "EXEC") {
        set_widget_text(model.gui, "lbl_device_status_msg", "");
        refresh.push_back("lbl_device_status_msg");
      } else {
        // The loop has just given this button "ERROR" too; "IDLE" is put back on it alone.
        refresh.push_back(toolkit::set_status(model.gui, "but_reset", {"IDLE"}));
      }
    }
  }
  if (!fields.temp_status.empty()) {
    model.temp_status_gui = fields.temp_status;
  }
}

}  // namespace zelvo::panel
