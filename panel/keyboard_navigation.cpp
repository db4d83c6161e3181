// Keyboard navigation between set values and digits.
#include "panel/keyboard_navigation.hpp"

#include "panel/editor.hpp"
#include "panel/editor_values.hpp"
#include "toolkit/status_sets.hpp"

namespace zelvo::panel {
namespace {

// X11 modifier bits as Tk reports them in an event's state.
constexpr unsigned long kShift = 0x1, kCapsLock = 0x2, kControl = 0x4, kMod1 = 0x8, kNumLock = 0x10,
                        kMod3 = 0x20, kMod4 = 0x40, kMod5 = 0x80;
constexpr unsigned long kModifiers =
    kShift | kCapsLock | kControl | kMod1 | kNumLock | kMod3 | kMod4 | kMod5;

constexpr std::size_t kSetValueCount = 4;

}  // namespace

KeyNavigation key_navigation(std::string_view keysym, unsigned long state) {
  if (keysym == "Tab") return KeyNavigation::digits;
  // NumLock and CapsLock never matter; of the other modifiers only Control may be held, and
  // only with Left or Right (set values); no modifier at all means digit navigation.
  const unsigned long held = state & kModifiers & ~(kNumLock | kCapsLock);
  const bool arrow = keysym == "Left" || keysym == "Right";
  if (held == kControl && arrow) return KeyNavigation::set_values;
  if (held == 0 && (arrow || keysym == "Return")) return KeyNavigation::digits;
  return KeyNavigation::none;
}

std::optional<std::string> navigate_set_values(const toolkit::Model& model, bool backwards) {
  const auto current = toolkit::get_widget_with_status_from_statusSharedList(model, "SELECTED_SET");
  if (!current) return std::nullopt;
  const auto& order = model.status_shared_list.at("SELECTED_SET");
  const std::size_t step = backwards ? kSetValueCount - 1 : 1;
  std::size_t position = current->position;
  for (std::size_t tries = 0; tries < kSetValueCount; ++tries) {
    const std::size_t candidate = (position + step) % kSetValueCount;
    const std::string& group = order.at(candidate);
    const std::string& first_widget = model.widget_names.at(group).front();
    const auto& status = model.widgets.at(first_widget).status;
    // A frozen set value belongs to a feature the instrument lacks, whatever status it shows.
    if (!toolkit::has_status(status, "DISABLED") && !toolkit::has_status(status, "FREEZE")) {
      return group;
    }
    position = candidate;
  }
  return std::nullopt;
}

std::optional<std::string> navigate_digits(const toolkit::Model& model, bool leftwards) {
  const auto selection = current_selection(model);
  if (!selection) return std::nullopt;
  const int digit = leftwards ? digit_left_of(selection->item, selection->digit)
                              : digit_right_of(selection->item, selection->digit);
  return "g_but_digit_" + std::to_string(digit);
}

}  // namespace zelvo::panel
