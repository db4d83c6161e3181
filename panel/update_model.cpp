// The dispatcher and its table.
#include "panel/update_model.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <type_traits>

#include "panel/device_status.hpp"
#include "panel/editor.hpp"
#include "panel/editor_texts.hpp"
#include "panel/end_program.hpp"
#include "panel/event_translation.hpp"
#include "panel/run_control.hpp"
#include "panel/save_settings.hpp"
#include "panel/widget_feedback.hpp"

namespace zelvo::panel {

namespace {

// Turns names, Tk events and bus notifications into requests and runs each through the handler
// that its name selects. The handlers defined here are thin adapters: those for editing build an
// EditorContext over the live model, so app.model and app.time_entry must be set before they run.
// What a handler leaves in its UpdateEffects is merged by update_model into one refresh list and
// the shared queue app.pending_updates. Notifications from other threads take a detour through
// app.comm_queue, which forward_bus_message fills and update_process empties one item at a time.
EditorContext editor_of(App& app) {
  PanelModel& model = *app.model;
  return {.model = model.gui,
          .conf = model.zelvodevice_conf,
          .limits = model.set_value_limits,
          .time_entry = *app.time_entry};
}

void init_set_but_label_text(App& app, const UpdateRequest&, UpdateEffects& effects) {
  EditorContext editor = editor_of(app);
  for (const SetItem item : kSetItems) {
    set_conf_value_to_text(editor, item);
    effects.refresh.push_back("but_set_label_" + std::string(item_name(item)));
  }
}

void select_set(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  EditorContext editor = editor_of(app);
  select_set_value(editor, request.update_object, effects.refresh);
}

void select_digit_group(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  EditorContext editor = editor_of(app);
  select_digit(editor, request.update_object, effects.refresh);
}

void count(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  // A request without a SideValue reads as an empty string here and so counts as a mouse click.
  // Only the keyboard case passes a time limit; a mouse highlight lasts until the button release.
  const bool by_key = fields_of<SideValue>(request).side_value == "keyboard";
  click_highlight(app, request.update_object, effects.refresh,
                  by_key ? std::optional(kKeyHighlight) : std::nullopt);
  EditorContext editor = editor_of(app);
  // Every name but "but_count_up" counts down, which holds because the table sends only the two
  // count buttons here.
  step_selected_digit(editor, request.update_object == "but_count_up" ? "up" : "down",
                      effects.refresh);
}

void number_key(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  EditorContext editor = editor_of(app);
  type_number_key(editor, fields_of<SideValue>(request).side_value, effects.refresh);
}

void view_widgets(App&, const UpdateRequest& request, UpdateEffects& effects) {
  const auto& widgets = fields_of<WidgetList>(request).view_widget_list;
  effects.refresh.insert(effects.refresh.end(), widgets.begin(), widgets.end());
}

void close_app(App& app, const UpdateRequest&, UpdateEffects&) {
  // The settings have to be written first, since end_program ends the process.
  save_settings(app);
  end_program();
}

bool matches(const DispatchRow& row, std::string_view name) {
  // For `contains` the row's name is searched in the incoming name, not the reverse: the row
  // "g_but_set" accepts "g_but_set_1", but not "g_but".
  return row.match == Match::exact ? name == row.name : name.find(row.name) != name.npos;
}

}  // namespace

const std::vector<DispatchRow>& dispatch_table() {
  // Built once, on the first call. The first match wins, so a `contains` row can hide rows below
  // it: were "but_reset" matched that way, it would also catch "reset_but_reset", which stands
  // after it.
  static const std::vector<DispatchRow> table{
      {"init_set_but_label_text", Match::exact, init_set_but_label_text},
      {"but_toggle_shake", Match::exact, toggle_run_mode},
      {"but_toggle_heat", Match::exact, toggle_run_mode},
      {"g_but_set", Match::contains, select_set},
      {"g_but_digit", Match::contains, select_digit_group},
      {"but_count_down", Match::exact, count},
      {"but_count_up", Match::exact, count},
      {"number_key", Match::contains, number_key},
      {"change_zelvodevice_status", Match::exact, show_device_status},
      {"but_elm", Match::exact, operate_clamp},
      {"but_reset", Match::exact, press_reset},
      {"reset_but_reset", Match::exact, end_reset_window},
      {"cmd_raised_error", Match::exact, show_status_message},
      {"g_but_process", Match::exact, start_or_stop_run},
      {"set_tooltip", Match::exact, set_tooltip},
      {"unset_tooltip", Match::exact, unset_tooltip},
      {"view", Match::exact, view_widgets},
      {"running_status_information", Match::exact, show_run_values},
      {"device_raised_exception", Match::exact, show_device_exception},
      {"close_app", Match::exact, close_app},
  };
  return table;
}

namespace {

void dispatch(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  for (const auto& row : dispatch_table()) {
    if (matches(row, request.update_object)) {
      row.handler(app, request, effects);
      return;
    }
  }
}

// Marks the loop as running; a branch that throws leaves the loop idle and its queue empty, so
// that the next event starts afresh.
class RunningLoop {
 public:
  explicit RunningLoop(App& app) : app_(app) { app_.updating = true; }
  ~RunningLoop() {
    // On a normal exit the queue is already empty, so clearing it matters only when an exception
    // unwinds the loop.
    app_.updating = false;
    app_.pending_updates.clear();
  }
  RunningLoop(const RunningLoop&) = delete;
  RunningLoop& operator=(const RunningLoop&) = delete;

 private:
  App& app_;
};

}  // namespace

void update_model(App& app, UpdateRequest request) {
  // Queued before the flag is tested, so a call made from inside a handler is not lost: the outer
  // loop finds the request when it gets there.
  app.pending_updates.push_back(std::move(request));
  if (app.updating) return;
  RefreshList refresh;
  {
    // The inner scope ends the running state before the view is called. If a handler throws, the
    // view is skipped along with the names gathered so far.
    const RunningLoop running(app);
    while (!app.pending_updates.empty()) {
      // Taken off the queue before the dispatch, so that the follow-ups can go in at the front
      // without this request in their way.
      const UpdateRequest next = std::move(app.pending_updates.front());
      app.pending_updates.pop_front();
      UpdateEffects effects;
      dispatch(app, next, effects);
      refresh.insert(refresh.end(), std::make_move_iterator(effects.refresh.begin()),
                     std::make_move_iterator(effects.refresh.end()));
      // With B and C waiting, a handler that returns X and Y leaves the queue as X, Y, B, C.
      app.pending_updates.insert(app.pending_updates.begin(),
                                 std::make_move_iterator(effects.follow_ups.begin()),
                                 std::make_move_iterator(effects.follow_ups.end()));
    }
  }
  std::erase(refresh, std::string());
  // A batch that named no widget costs no view call.
  if (!refresh.empty()) {
    toolkit::ViewOptions options;
    options.widget_name_list_apply_status.assign(refresh.begin(), refresh.end());
    toolkit::view(*app.root, app.model->gui, options);
  }
}

void update_model(App& app, std::string_view update_object) {
  update_model(app, UpdateRequest{.update_object = std::string(update_object)});
}

void update_model_from_event(App& app, const toolkit::TkEvent& event) {
  if (!app.model) return;  // a key on the splash while the model is being built
  // Handled ahead of the translation, so a release never becomes a named request of its own.
  if (event.type == kButtonRelease) {
    click_stop_highlight(app);
    return;
  }
  if (auto translated = translate_event(app.model->gui, event)) {
    update_model(app, UpdateRequest{.update_object = std::move(translated->update_object),
                                    .payload = SideValue{std::move(translated->side_value)}});
  } else if (app.logger) {
    spdlog::info("{}", event.type);
  }
}

void update_process(App& app) {
  // Each call takes at most one item, so every queued item needs its own posted event; an empty
  // queue is no error.
  if (auto item = app.comm_queue.pop()) {
    update_model(app, std::move(*item));
  }
}

namespace {

// The notification's topic becomes the name; its fields, in the kernel's own type, the payload.
UpdateRequest request_from(const kernel::BusMessage& message) {
  // The lambda is compiled for each kind of BusMessage. A new kind therefore needs an
  // `update_object` member and a place in UpdatePayload, or this does not build.
  return std::visit(
      [](const auto& fields) {
        return UpdateRequest{.update_object = fields.update_object, .payload = fields};
      },
      message);
}

}  // namespace

void forward_bus_message(App& app, const kernel::BusMessage& message) {
  // Runs on the publisher's thread, so it leaves the model alone and hands over a request that
  // carries its own copy of the fields.
  post_update(app.comm_queue, *app.update_process, request_from(message));
}

}  // namespace zelvo::panel
