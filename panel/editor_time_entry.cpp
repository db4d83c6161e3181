// Two-keystroke time field entry with its window.
#include "panel/editor_time_entry.hpp"

#include <utility>

namespace zelvo::panel {
namespace {

// Each typed digit yields a new two-character field, and the two flags decide whether it opens an
// entry or completes one. A second digit and an expiring timer both finish through end_window, so
// they leave the same state.
void end_window(bool& first, bool& second) {
  first = false;
  second = true;
}

}  // namespace

WindowTimer tk_window_timer(toolkit::TkApp& root) {
  return [&root](std::chrono::milliseconds delay, std::function<void()> on_end) {
    root.after(delay, std::move(on_end));
  };
}

TimeEntry::TimeEntry(WindowTimer start_window) : start_window_(std::move(start_window)) {}

std::string TimeEntry::enter_digit(std::string_view field, char digit) {
  if (!flags_->first) {
    flags_->first = true;
    flags_->second = false;
    start_window_(kTimeEntryWindow, [weak = std::weak_ptr<Flags>(flags_)] {
      if (const auto flags = weak.lock()) end_window(flags->first, flags->second);
    });
    return {field[0], digit};
  }
  end_window(flags_->first, flags_->second);
  // From "12", typing 4 gives "14"; typing 5 within the window then gives "45".
  return {field[1], digit};
}

void TimeEntry::second_number_waiting_thread() { end_window(flags_->first, flags_->second); }

}  // namespace zelvo::panel
