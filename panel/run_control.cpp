// Run control on the panel.
#include "panel/run_control.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kernel/run/run_controller.hpp"
#include "panel/device_status.hpp"
#include "panel/device_work.hpp"
#include "panel/editor_texts.hpp"
#include "panel/status_message.hpp"
#include "panel/widget_access.hpp"

namespace zelvo::panel {
namespace {

// Turns button presses and kernel messages into label and status changes on the event loop, and
// into device commands on worker threads. The run, clamp and reset branches choose what to do from
// the statuses the widgets carry at that moment, so the widgets serve as the state of the panel.
// What has to be redrawn is collected in the effects handed in by the caller. The bus subscription
// to the running topic doubles as the flag that live values are wanted.
DeviceWork device_work(App& app) {
  return {.device = *app.model->zelvodevice.device,
          .shown_status = app.model->zelvodevice_status_gui,
          .comm_queue = app.comm_queue,
          .update_process = *app.update_process,
          .logger = app.logger};
}

RunSnapshot run_snapshot(const App& app) {
  return {.shaking = widget_has(app.model->gui, "but_toggle_shake", "ON"),
          .heating = widget_has(app.model->gui, "but_toggle_heat", "ON"),
          .values = app.model->zelvodevice_conf};
}

// The branch "change_zelvodevice_status" with "EXEC", carried out within the caller's change: a
// run stopped by its count-down must show "EXEC" before the time label takes "RUN" again.
void show_exec(App& app, UpdateEffects& effects) {
  show_device_status(app,
                     UpdateRequest{.update_object = "change_zelvodevice_status",
                                   .payload = kernel::StatusMessage{.zelvodevice_status = "EXEC"}},
                     effects);
}

void run_on_worker(App& app, RunAction action) {
  // The snapshot is taken here, on the event loop, while the lambda is being made. The job carries
  // its own copy, so later changes of the toggles or set values do not reach a start or stop
  // already under way.
  start_device_work(app, [action, run = run_snapshot(app)](const DeviceWork& work) {
    start_stop_run(work, action, run);
  });
}

void set_text_and_status(App& app, std::string_view widget, std::string text,
                         RefreshList& refresh) {
  set_widget_text(app.model->gui, widget, std::move(text));
  refresh.push_back(toolkit::set_status(app.model->gui, widget, {"RUN"}));
}

bool listens_to_run(const App& app) {
  return kernel::Bus::instance().is_subscribed(kernel::TOPIC_RUNNING, app.bus_listener);
}

}  // namespace

void start_device_work(App& app, std::function<void(const DeviceWork& work)> job) {
  const DeviceWork work = device_work(app);
  app.workers.start([work, job = std::move(job)] { job(work); },
                    [work](const std::string& what) { post_status_message(work, what); });
}

void start_or_stop_run(App& app, const UpdateRequest&, UpdateEffects& effects) {
  if (widget_has(app.model->gui, "but_process", "IDLE")) {
    show_exec(app, effects);
    // Subscribed before the worker starts, so that the first live values of the run find a
    // listener.
    kernel::Bus::instance().subscribe(kernel::TOPIC_RUNNING, app.bus_listener);
    // A dash replaces the last run's values until this run delivers its own; speed and temperature
    // keep it as long as theirs are absent or 0.
    for (const auto* label : {"lbl_run_info_time", "lbl_run_info_speed", "lbl_run_info_temp"}) {
      set_widget_text(app.model->gui, label, "-");
      effects.refresh.push_back(label);
    }
    run_on_worker(app, RunAction::start);
  } else if (widget_has(app.model->gui, "but_process", "RUN")) {
    show_exec(app, effects);
    run_on_worker(app, RunAction::stop);
    kernel::Bus::instance().unsubscribe(kernel::TOPIC_RUNNING, app.bus_listener);
  }
}

void show_run_values(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  RefreshList& refresh = effects.refresh;
  const kernel::RunningMessage& values = fields_of<kernel::RunningMessage>(request);
  // Both tests come before any label is touched: a run time of 0 leaves the dashes standing.
  if (values.run_time == 0 || !listens_to_run(app)) return;
  const long run_time = values.run_time;
  const RunSnapshot run = run_snapshot(app);
  // Only a timed run without shaking counts down: with 60 s set, a run time of 45 shows
  // "00:00:15". With shaking on, the same message shows the elapsed "00:00:45".
  if (is_timed(run.values) && !run.shaking) {
    const long count_down = run_seconds(run.values) - run_time;
    // Held at 0 for a message later than the set time: 60 s set and 62 s run would otherwise give
    // -2.
    set_widget_text(app.model->gui, "lbl_run_info_time",
                    sec_to_time_val(std::max<long>(count_down, 0)));
    // The kernel's timer rule; the panel stops the run itself, so that "EXEC" shows at once.
    if (kernel::timer_ends(run_plan(run), run_time)) {
      // Takes the same path as a press of the button. With "RUN" on but_process it also
      // unsubscribes, so the next running message is turned away above and does not send a second
      // stop.
      start_or_stop_run(app, {.update_object = "g_but_process"}, effects);
    }
  } else {
    set_widget_text(app.model->gui, "lbl_run_info_time", sec_to_time_val(run_time));
  }
  refresh.push_back(toolkit::set_status(app.model->gui, "lbl_run_info_time", {"RUN"}));
  // An absent value counts as 0 and skips the branch, so the dereference inside it is sure to find
  // a value; the label keeps its last text.
  if (values.run_speed.value_or(0) != 0) {
    set_text_and_status(app, "lbl_run_info_speed", std::to_string(*values.run_speed), refresh);
  }
  if (values.run_temp.value_or(0.0) != 0.0) {
    set_text_and_status(app, "lbl_run_info_temp", fmt::format("{:.1f}", *values.run_temp), refresh);
  }
}

void show_status_message(App& app, const UpdateRequest& request, UpdateEffects& effects) {
  const std::string& message = fields_of<StatusLineText>(request).warn_error_msg;
  if (message.empty()) return;
  set_widget_text(app.model->gui, "lbl_device_status_msg",
                  fit_message(*app.root, app.model->fonts.font_zelvodevice_status_line, message,
                              visible_message_width(app.model->gui, app.frame_scale)));
  effects.refresh.push_back("lbl_device_status_msg");
}

void show_device_exception(App&, const UpdateRequest& request, UpdateEffects& effects) {
  const auto& error = fields_of<kernel::ExceptionMessage>(request).exception;
  if (!error) return;
  // Message and command are joined into one line, so "E1" raised by "cmd" reads "E1 | cmd", and
  // the text takes the same way to the status line as other messages.
  effects.follow_ups.push_back(
      {.update_object = "cmd_raised_error",
       .payload = StatusLineText{error->error_msg + " | " + error->cmd_string}});
}

void operate_clamp(App& app, const UpdateRequest&, UpdateEffects&) {
  // Any status other than "ELM_CLOSED" leads to the lock command, not just an open clamp.
  const std::string command =
      widget_has(app.model->gui, "but_elm", "ELM_CLOSED") ? "setElmUnlockPos" : "setElmLockPos";
  start_device_work(app, [command](const DeviceWork& work) { process_command(work, command); });
}

void press_reset(App& app, const UpdateRequest&, UpdateEffects& effects) {
  // The mark on the button is the whole memory of the first press; no time is stored.
  if (widget_has(app.model->gui, "but_reset", "BUT_PRESSED")) {
    start_device_work(app, [](const DeviceWork& work) { reset_device(work); });
    return;
  }
  effects.refresh.push_back(toolkit::set_status(app.model->gui, "but_reset", {"BUT_PRESSED"}));
  // A second press neither cancels nor extends this timer: with presses at 0 ms and 1500 ms the
  // window still ends at 2000 ms. The App is captured by reference and must outlive the wait.
  app.root->after(kResetDoublePressWindow, [&app] { update_model(app, "reset_but_reset"); });
}

void end_reset_window(App& app, const UpdateRequest&, UpdateEffects& effects) {
  // A status that has replaced the mark in the meantime is left alone.
  if (widget_has(app.model->gui, "but_reset", "BUT_PRESSED")) {
    effects.refresh.push_back(toolkit::set_status(app.model->gui, "but_reset", {"IDLE"}));
  }
}

}  // namespace zelvo::panel
