// Toggles, tooltips and the click highlight.
#include "panel/widget_feedback.hpp"

#include "panel/widget_access.hpp"

namespace zelvo::panel {
namespace {

// Answers operator actions by changing the widget model and naming the changed widgets for the
// view; nothing is drawn here directly. The click highlight spans two calls that share
// gui_click_widget: click_highlight records the widget, and click_stop_highlight later reads it
// and sends its own "view" request through update_model.
void show_tooltip(App& app, std::string text, RefreshList& refresh) {
  set_widget_text(app.model->gui, "lbl_gui_tooltip", std::move(text));
  refresh.push_back("lbl_gui_tooltip");
}

}  // namespace

void toggle_run_mode(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  RefreshList& refresh = effects.refresh;
  toolkit::Model& gui = app.model->gui;
  const std::string& toggle = request.update_object;
  const std::string_view other =
      toggle == "but_toggle_shake" ? "but_toggle_heat" : "but_toggle_shake";
  if (widget_has(app.model->gui, toggle, "ON")) {
    refresh.push_back(toolkit::set_status(gui, toggle, {"OFF"}));
    // Only an idle start button is disabled. With shake ON and heat OFF, pressing shake disables
    // it; with heat also ON it stays as it is.
    if (widget_has(app.model->gui, other, "OFF") &&
        widget_has(app.model->gui, "but_process", "IDLE")) {
      refresh.push_back(toolkit::set_status(gui, "g_but_process", {"DISABLED"}));
    }
  } else {
    refresh.push_back(toolkit::set_status(gui, toggle, {"ON"}));
    // Switching on the second toggle finds the button no longer disabled and leaves its status
    // alone.
    if (widget_has(app.model->gui, "but_process", "DISABLED")) {
      refresh.push_back(toolkit::set_status(gui, "g_but_process", {"IDLE"}));
    }
  }
}

void set_tooltip(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  // An unknown widget, a missing tooltip or one that is not a string each end in a null pointer,
  // and the tooltip line keeps its present text.
  const auto* widget = app.model->gui.widgets.get(fields_of<SideValue>(request).side_value);
  const auto* tooltip = widget ? widget->config.get("tooltip") : nullptr;
  const auto* text = tooltip ? std::get_if<std::string>(tooltip) : nullptr;
  if (text) show_tooltip(app, *text, effects.refresh);
}

void unset_tooltip(App& app, const UpdateRequest&, UpdateEffects& effects) {
  show_tooltip(app, "", effects.refresh);
}

void click_highlight(App& app, std::string_view widget, RefreshList& refresh,
                     std::optional<std::chrono::milliseconds> wait) {
  refresh.push_back(toolkit::set_status(app.model->gui, widget, {"CLICKED"}));
  app.model->gui_click_widget = std::string(widget);
  if (wait) app.root->after(*wait, [&app] { click_stop_highlight(app); });
}

void click_stop_highlight(App& app) {
  const std::string& widget = app.model->gui_click_widget;
  if (widget.empty()) return;
  // The status is removed while the argument is built, so the model has already changed when the
  // request is queued.
  update_model(app, UpdateRequest{.update_object = "view",
                                  .payload = WidgetList{{toolkit::remove_status(
                                      app.model->gui, widget, {"CLICKED"})}}});
}

}  // namespace zelvo::panel
