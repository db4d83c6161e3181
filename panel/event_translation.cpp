// Translation of mouse and key events into names.
#include "panel/event_translation.hpp"

#include <algorithm>

#include "panel/keyboard_navigation.hpp"

namespace zelvo::panel {
namespace {

// Sorts window events by type code and reduces them to a dispatcher name with an optional side
// value. translate_event sends presses to the widget lookup and keys to translate_key, which
// leaves Left, Right, Return and Tab to the navigation functions. The model is only read, and an
// empty result passes straight back to the caller.
std::optional<TranslatedEvent> translate_button_press(const toolkit::Model& model,
                                                      const std::string& widget) {
  const auto& all = model.widget_names.at("All");
  if (std::find(all.begin(), all.end(), widget) == all.end()) return std::nullopt;
  TranslatedEvent translated{.update_object = widget};
  // The test uses the widget's own name, because the group may replace update_object below. The
  // side value tells a click from the Up and Down keys, which give "keyboard".
  if (widget == "but_count_down" || widget == "but_count_up") translated.side_value = "mouse";
  const auto& group = model.widgets.at(widget).group;
  if (group && !group->empty()) translated.update_object = *group;
  return translated;
}

std::optional<TranslatedEvent> translate_navigation(const toolkit::Model& model,
                                                    const std::string& keysym,
                                                    unsigned long state) {
  std::optional<std::string> target;
  switch (key_navigation(keysym, state)) {
    case KeyNavigation::set_values:
      // Only Left counts as backwards. In the digit case below, Right, Return and Tab therefore
      // all move right.
      target = navigate_set_values(model, keysym == "Left");
      break;
    case KeyNavigation::digits:
      target = navigate_digits(model, keysym == "Left");
      break;
    case KeyNavigation::none:
      break;
  }
  if (!target) return std::nullopt;
  return TranslatedEvent{.update_object = std::move(*target)};
}

// A named string lets translate_key bind a reference to either choice; a literal there would make
// the conditional build a temporary copy.
const std::string kTab = "Tab";

bool is_number_key(const std::string& keysym) {
  // Digit keys have one-character keysyms, while the signs arrive by name. A keypad name such as
  // "KP_5" does not match.
  return (keysym.size() == 1 && keysym[0] >= '0' && keysym[0] <= '9') || keysym == "minus" ||
         keysym == "plus";
}

std::optional<TranslatedEvent> translate_key(const toolkit::Model& model,
                                             const toolkit::TkEvent& event) {
  // Shift with Tab arrives as ISO_Left_Tab on X11; Tab moves right whatever the modifiers.
  const std::string& key = event.keysym == "ISO_Left_Tab" ? kTab : event.keysym;
  if (key == "Up") return TranslatedEvent{"but_count_up", "keyboard"};
  if (key == "Down") return TranslatedEvent{"but_count_down", "keyboard"};
  if (key == "Left" || key == "Right" || key == "Return" || key == "Tab") {
    return translate_navigation(model, key, event.state);
  }
  if (is_number_key(key)) return TranslatedEvent{"number_key", key};
  return std::nullopt;
}

}  // namespace

std::optional<TranslatedEvent> translate_event(const toolkit::Model& model,
                                               const toolkit::TkEvent& event) {
  switch (event.type) {
    case kButtonPress:
      return translate_button_press(model, event.widget);
    case kEnterNotify:
      return TranslatedEvent{"set_tooltip", event.widget};
    case kLeaveNotify:
      return TranslatedEvent{"unset_tooltip"};
    case kKeyPress:
      return translate_key(model, event);
    default:
      return std::nullopt;
  }
}

}  // namespace zelvo::panel
