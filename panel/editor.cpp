// Selection, stepping and typing of the set values on the model.
#include "panel/editor.hpp"

#include <array>
#include <cstdlib>

#include "panel/editor_texts.hpp"
#include "panel/widget_access.hpp"
#include "toolkit/status_sets.hpp"

namespace zelvo::panel {
namespace {

using toolkit::NameList;

// Statuses of the digit groups and separators for each item, in the order of kSetItems
// (time, speed, acc, temp). The rows are applied in this order.
struct SelectionRow {
  const char* name;
  // Indexed by item_index, so the columns must keep the order of the SetItem enumerators.
  std::array<NameList, 4> statuses;
};

const NameList kSelected{"IDLE", "SHOW", "SELECTED_DIGIT"};
const NameList kShown{"IDLE", "SHOW"};
const NameList kHidden{"DISABLED", "HIDE"};

// Read a column to see one item's layout: the time shows digits 0 to 2 and both colons, the
// acceleration digits 0 and 1 only, and the temperature all four digits, digit 3 being its sign,
// plus the point. Digit 0 is the selected one in every column, matching the digit that
// select_set_value selects.
const std::array<SelectionRow, 7> kSelectionRows{{
    {"g_but_digit_0", {kSelected, kSelected, kSelected, kSelected}},
    {"g_but_digit_1", {kShown, kShown, kShown, kShown}},
    {"g_but_digit_2", {kShown, kShown, kHidden, kShown}},
    {"g_but_digit_3", {kHidden, kShown, kHidden, kShown}},
    {"but_digit_two_points_left", {{{"SHOW"}, {"HIDE"}, {"HIDE"}, {"HIDE"}}}},
    {"but_digit_two_points_right", {{{"SHOW"}, {"HIDE"}, {"HIDE"}, {"HIDE"}}}},
    {"but_digit_one_point_right", {{{"HIDE"}, {"HIDE"}, {"HIDE"}, {"SHOW"}}}},
}};

std::size_t item_index(SetItem item) { return static_cast<std::size_t>(item); }

std::string digit_label(int digit) { return "but_digit_label_" + std::to_string(digit); }
std::string digit_group(int digit) { return "g_but_digit_" + std::to_string(digit); }
std::string set_label(SetItem item) { return "but_set_label_" + std::string(item_name(item)); }

// Any text but a single digit counts as 0, which covers the "." of an unused digit and the blank
// or "-" of the sign.
int shown_digit(const toolkit::Model& model, int digit) {
  const auto text = widget_text(model, digit_label(digit));
  return text.size() == 1 && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 0;
}

std::optional<int> typed_digit(std::string_view key) {
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return key[0] - '0';
  return std::nullopt;
}

// The value that the digit labels show with `typed` in place of `digit`; nothing carries.
int value_with_digit_replaced(const toolkit::Model& model, SetItem item, int digit, int typed) {
  // The temperature has three number digits; its digit 3 is the sign and is applied after the
  // loop. Labels "-", "3", "0", "0" from left to right with 5 typed at digit 1 give 0 + 50 + 300,
  // then -350, which is -35.0 degrees on the label.
  const int digits = item == SetItem::temp ? 3 : highest_digit(item) + 1;
  int value = 0;
  int place = 1;
  for (int d = 0; d < digits; ++d, place *= 10)
    value += (d == digit ? typed : shown_digit(model, d)) * place;
  if (item == SetItem::temp && widget_text(model, digit_label(3)) == "-") value = -value;
  return value;
}

// The new time after a digit typed into the field of `digit` (0 seconds, 1 minutes, 2 hours).
std::optional<int> time_with_field_entry(EditorContext& editor, int seconds, int digit, char key) {
  if (digit < 0 || digit > 2) return std::nullopt;
  auto fields = time_fields(seconds);
  // The fields run from hours to seconds while digits count from the right, so digit 0 (seconds)
  // is fields[2] and digit 2 (hours) is fields[0].
  auto& field = fields[static_cast<std::size_t>(2 - digit)];
  field = editor.time_entry.enter_digit(field, key);
  return static_cast<int>(seconds_of_fields({fields[0], fields[1], fields[2]}));
}

std::optional<int> new_value(EditorContext& editor, SetItem item, int digit,
                             std::string_view direction) {
  const int current = stored_number(item, conf_value(editor.conf, item));
  if (direction == "up" || direction == "down") {
    return stepped_value(item, current, digit, direction == "up");
  }
  if (direction == "plus" || direction == "minus") {
    // Working from the absolute value makes a repeated sign key harmless: "minus" on -300 stays
    // -300, and "plus" gives 300. Zero stays zero.
    return direction == "plus" ? std::abs(current) : -std::abs(current);
  }
  const auto typed = typed_digit(direction);
  if (!typed) return std::nullopt;
  // The time cannot use the digit replacement below, because each of its labels holds a
  // two-character field that shown_digit would read as 0.
  if (item == SetItem::time) return time_with_field_entry(editor, current, digit, direction[0]);
  return value_with_digit_replaced(editor.model, item, digit, *typed);
}

// "IDLE" on the digit labels in use and on the item's set label, so the view redraws them.
void refresh_value_labels(EditorContext& editor, SetItem item, int highest_label,
                          RefreshList& refresh) {
  for (int digit = 0; digit <= highest_label; ++digit) {
    refresh.push_back(toolkit::set_status(editor.model, digit_label(digit), {"IDLE"}));
  }
  refresh.push_back(toolkit::set_status(editor.model, set_label(item), {"IDLE"}));
}

int digit_of_name(std::string_view name) {
  // "g_but_digit_2" gives 2. The copy into a string supplies the terminating null that atoi needs
  // and a string_view does not promise.
  return std::atoi(std::string(name.substr(name.rfind('_') + 1)).c_str());
}

}  // namespace

// Reads the selection from the widget statuses on each call, so there is no second copy to keep in
// step. A holder whose name matches no item also counts as no selection.
std::optional<EditorSelection> current_selection(const toolkit::Model& model) {
  const auto set = toolkit::get_widget_with_status_from_statusSharedList(model, "SELECTED_SET");
  const auto digit = toolkit::get_widget_with_status_from_statusSharedList(model, "SELECTED_DIGIT");
  if (!set || !digit) return std::nullopt;
  const auto item = item_from_name(set->entry);
  if (!item) return std::nullopt;
  return EditorSelection{.item = *item, .digit = digit_of_name(digit->entry)};
}

void set_conf_value_to_text(EditorContext& editor, SetItem item) {
  set_widget_text(editor.model, set_label(item),
                  set_label_text(item, conf_value(editor.conf, item)));
}

// Must follow every stored change, since value_with_digit_replaced builds the next typed value
// from these labels rather than from the record.
void set_conf_value_to_digit(EditorContext& editor, SetItem item) {
  const auto texts = digit_texts(item, conf_value(editor.conf, item));
  for (int digit = 3; digit >= 0; --digit) {
    set_widget_text(editor.model, digit_label(digit), texts[static_cast<std::size_t>(digit)]);
  }
}

void change_conf_value(EditorContext& editor, SetItem item, int digit, std::string_view direction) {
  const auto value = new_value(editor, item, digit, direction);
  if (!value) return;
  // The limit is applied to the number before it is turned into text, so the record never receives
  // the value as typed when that lies outside the limits. The digit labels are left to the caller.
  conf_value(editor.conf, item) =
      stored_form(item, limit_value(*value, item_limits(item, editor.limits)));
  set_conf_value_to_text(editor, item);
}

// A name without an item returns before any status changes. The digit texts are written from the
// stored value before the rows show or hide the digits, and the first row repeats "SELECTED_DIGIT"
// together with "IDLE" and "SHOW" for digit 0.
void select_set_value(EditorContext& editor, std::string_view group_name, RefreshList& refresh) {
  const auto item = item_from_name(group_name);
  if (!item) return;
  select_digit(editor, digit_group(0), refresh);
  set_conf_value_to_digit(editor, *item);
  refresh.push_back(toolkit::set_status(editor.model, group_name, {"SELECTED_SET"}));
  for (const auto& row : kSelectionRows) {
    refresh.push_back(toolkit::set_status(editor.model, row.name, row.statuses[item_index(*item)]));
  }
}

void select_digit(EditorContext& editor, std::string_view digit_group_name, RefreshList& refresh) {
  refresh.push_back(toolkit::set_status(editor.model, digit_group_name, {"SELECTED_DIGIT"}));
}

void step_selected_digit(EditorContext& editor, std::string_view direction, RefreshList& refresh) {
  const auto selection = current_selection(editor.model);
  if (!selection) return;
  change_conf_value(editor, selection->item, selection->digit, direction);
  // All labels are rewritten, not just the selected one, because a carry can reach further: 199
  // stepped up at digit 0 becomes 200.
  set_conf_value_to_digit(editor, selection->item);
  refresh_value_labels(editor, selection->item, highest_digit(selection->item), refresh);
}

void type_number_key(EditorContext& editor, std::string_view key, RefreshList& refresh) {
  const auto selection = current_selection(editor.model);
  if (!selection) return;
  const bool on_sign = selection->item == SetItem::temp && selection->digit == 3;
  const bool is_sign = key == "plus" || key == "minus";
  // Sign keys pass only on the temperature's digit 3, and number keys only elsewhere. Other texts,
  // "up" and "down" included, are refused here although change_conf_value would accept them.
  if (is_sign ? !on_sign : (on_sign || !typed_digit(key))) return;

  change_conf_value(editor, selection->item, selection->digit, key);
  set_conf_value_to_digit(editor, selection->item);
  refresh_value_labels(editor, selection->item, selection->item == SetItem::acc ? 1 : 3, refresh);
  if (selection->item != SetItem::time) {
    // Uses the selection read before the change. The time keeps its field selected, so that the
    // second keystroke reaches the same field.
    select_digit(editor, digit_group(digit_right_of(selection->item, selection->digit)), refresh);
  }
}

}  // namespace zelvo::panel
