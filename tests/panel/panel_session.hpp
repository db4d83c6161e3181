// A started panel against an in-process simulator, driven by real Tk events.
//
//   PanelSession session({.settings = R"({"set_time": "2", ...})"});
//   session.click("but_process");
//   ASSERT_TRUE(session.pump_until([&] { return session.has("but_process", "RUN"); }));
//
// Events go through `event generate` on the real widgets, so they take the same bindings as the
// operator's. pump_until runs the event loop, which is where worker results and bus
// notifications arrive.
//
// On the driven clock, pump_until takes part in the clock: while it runs, the time stands still
// from the moment something is put on the panel's queue until the test has looked at the panel
// after the event loop took it. So every state the kernel publishes and the panel shows is seen by
// the test's condition before the kernel can move on, however late a loaded machine lets the test
// thread run: a short "RUN" between two runs' worth of queries is never skipped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "driven_clock.hpp"
#include "panel/startup.hpp"
#include "panel/update_model.hpp"
#include "panel/widget_access.hpp"
#include "panel_app.hpp"
#include "port_link.hpp"
#include "simulated_instrument.hpp"
#include "time_scale.hpp"

namespace zelvo::test {

/// Instrument and kernel run this many times faster than real time, so that runs, ramps and the
/// reset's silence take a fraction of their real length.
inline constexpr double kTimeScale = time_scale(4.0);

/// The sample's temperature at start, near the usual set temperature of 30.0 degrees, so that
/// switching the temperature control on does not wait long for the target.
inline constexpr double kNearTarget = 29.5;

/// Options of a panel session.
struct PanelSessionOptions {
  /// The instrument; its clock (or, without one, its time scale) is also the kernel's.
  sim::Config instrument =
      scaled({.start = {.acceleration = 1, .temp_actual = kNearTarget}, .clock = driven_clock()},
             kTimeScale);
  /// Settings file content; absent = no file.
  std::optional<std::string> settings{};
  /// The panel opens the instrument through a symbolic link, which replug() can point at a new
  /// instrument (as zelvo_sim --link does when the simulator is started again).
  bool through_link = false;
};

class PanelSession {
 public:
  explicit PanelSession(PanelSessionOptions options = {})
      : config_(options.instrument),
        instrument_(std::make_unique<SimulatedInstrument>(config_)),
        link_(options.through_link ? std::make_unique<PortLink>(instrument_->path()) : nullptr),
        port_(link_ ? link_->path() : std::filesystem::path(instrument_->path())),
        panel_({.com_port = port_.string(),
                .settings = options.settings,
                .time_scale = options.instrument.time_scale,
                .clock = options.instrument.clock}) {
    panel::start_panel(panel_.app);
    root().update();
    if (config_.clock) {
      const panel::CommQueue& queue = panel_.app.comm_queue;
      watcher_ = std::make_unique<support::VirtualClock::Participant>(
          *config_.clock, support::VirtualClock::ParticipantHooks{.busy = [this, &queue] {
            const std::uint64_t taken = queue.taken();
            return pumping_.load() && (queue.pushed() != taken || taken != looked_at_.load());
          }});
    }
  }

  /// The cable pulled and plugged back: the line to the instrument closes for good and a new
  /// instrument of the same configuration appears behind the link (through_link only).
  void replug() {
    instrument_->simulator().pull_cable();
    // The old instrument goes only once the link has left it, so that the link never names a
    // line that another program's pseudo-terminal may have taken meanwhile.
    auto plugged = std::make_unique<SimulatedInstrument>(config_);
    link_->point_at(plugged->path());
    instrument_ = std::move(plugged);
  }

  panel::App& app() { return panel_.app; }
  toolkit::TkApp& root() { return *panel_.app.root; }
  sim::Simulator& simulator() { return instrument_->simulator(); }
  const std::filesystem::path& folder() { return panel_.dir.path(); }

  /// Presses and releases mouse button 1 on the widget.
  void click(const std::string& widget) {
    press(widget);
    release(widget);
  }
  void press(const std::string& widget) {
    root().call({"event", "generate", "." + widget, "<ButtonPress-1>", "-x", 2LL, "-y", 2LL});
  }
  void release(const std::string& widget) {
    root().call({"event", "generate", "." + widget, "<ButtonRelease-1>", "-x", 2LL, "-y", 2LL});
  }
  /// A click so quick that the release is already queued when the press is handled.
  void quick_click(const std::string& widget) {
    for (const char* event : {"<ButtonPress-1>", "<ButtonRelease-1>"}) {
      root().call(
          {"event", "generate", "." + widget, event, "-x", 2LL, "-y", 2LL, "-when", "tail"});
    }
    root().update();
  }
  /// Moves the pointer into or out of the widget.
  void enter(const std::string& widget) {
    root().call({"event", "generate", "." + widget, "<Enter>"});
  }
  void leave(const std::string& widget) {
    root().call({"event", "generate", "." + widget, "<Leave>"});
  }
  /// A key press with the X11 modifier `state` on the root window, which takes the focus.
  void key(const std::string& keysym, long long state = 0) {
    root().call({"focus", "-force", "."});
    root().call({"event", "generate", ".", "<KeyPress>", "-keysym", keysym, "-state", state});
  }

  /// Runs the event loop until `done` holds; false when `timeout` of real time passed first.
  /// `done` is asked again after each item the event loop took, before the driven clock moves on.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    pumping_.store(true);
    bool reached = false;
    for (;;) {
      looked_at_.store(app().comm_queue.taken());
      if (done()) {
        reached = true;
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      root().update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pumping_.store(false);
    return reached;
  }
  /// Runs the event loop for `duration`.
  void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
  }

  bool has(const std::string& widget, std::string_view status) {
    return panel::widget_has(app().model->gui, widget, status);
  }
  std::string text(const std::string& widget) {
    return std::string(panel::widget_text(app().model->gui, widget));
  }
  /// An option of the real Tk widget ("-text", "-image").
  std::string option(const std::string& widget, const std::string& name) {
    return root().call({"." + widget, "cget", name});
  }
  std::string shown_status() { return app().model->zelvodevice_status_gui.load(); }
  /// The holder of a shared status ("SELECTED_SET", "SELECTED_DIGIT"), or "" when none holds it.
  std::string holder(std::string_view shared_status) {
    const auto holder =
        toolkit::get_widget_with_status_from_statusSharedList(app().model->gui, shared_status);
    return holder ? holder->entry : "";
  }
  const panel::SetValues& set_values() { return app().model->zelvodevice_conf; }

  /// The instrument's received command lines that change something (queries left out).
  std::vector<std::string> actions() {
    std::vector<std::string> result;
    for (auto& line : simulator().received_commands()) {
      if (!line.starts_with("get") && !line.starts_with("g")) result.push_back(line);
    }
    return result;
  }

 private:
  // Replaces the link at port_ in one step, as the simulator's --link does.
  sim::Config config_;
  std::unique_ptr<SimulatedInstrument> instrument_;
  std::unique_ptr<PortLink> link_;  // through_link only
  std::filesystem::path port_;
  PanelApp panel_;
  std::atomic<bool> pumping_{false};         // pump_until runs
  std::atomic<std::uint64_t> looked_at_{0};  // items taken when done() was last asked
  std::unique_ptr<support::VirtualClock::Participant> watcher_;  // on the driven clock only
};

}  // namespace zelvo::test
