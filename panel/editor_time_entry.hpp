// Two-keystroke entry of a time field (hours, minutes or seconds).
//
// The first digit typed into a field replaces its second character and opens a window of
// kTimeEntryWindow; a second digit within the window shifts the first one left and takes the
// second place. When the window ends, the next digit starts a new field entry. Windows are never
// cancelled: a window opened earlier also ends an entry that a later keystroke started.
//
// The window is a one-shot timer of the event loop, started through the WindowTimer given at
// construction (in the program: TkApp::after; in tests: a fake that fires by hand). A timer that
// fires after the TimeEntry is gone does nothing.
//
// Thread safety: none; the event-loop thread only, timers included. The two flags are therefore
// never changed by two threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/tk_app.hpp"

namespace zelvo::panel {

/// How long a field entry waits for its second digit.
inline constexpr std::chrono::milliseconds kTimeEntryWindow{750};

/// Runs `on_end` once on the event-loop thread after `delay`.
using WindowTimer =
    std::function<void(std::chrono::milliseconds delay, std::function<void()> on_end)>;

/// A WindowTimer that runs the window's end as a Tk timer of `root`'s event loop. `root` must
/// outlive the TimeEntry that uses the timer.
WindowTimer tk_window_timer(toolkit::TkApp& root);

/// The state of the time entry: both flags clear at start, only the first set while a field
/// waits for its second digit, only the second set once a window has ended or the second digit
/// was taken.
class TimeEntry {
 public:
  explicit TimeEntry(WindowTimer start_window);
  TimeEntry(const TimeEntry&) = delete;
  TimeEntry& operator=(const TimeEntry&) = delete;

  /// The two-character field after typing `digit` ('0' to '9') into `field` (two characters, as
  /// time_fields gives them), starting a window when this is the first digit of an entry.
  std::string enter_digit(std::string_view field, char digit);

  /// The end of a window: clears the first flag and sets the second.
  void second_number_waiting_thread();

  bool first_digit_for_time_entry() const { return flags_->first; }
  bool second_digit_for_time_entry() const { return flags_->second; }

 private:
  struct Flags {
    bool first = false;
    bool second = false;
  };
  WindowTimer start_window_;
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

}  // namespace zelvo::panel
