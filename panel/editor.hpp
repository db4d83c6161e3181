// The set-value editor on the panel's model: selecting a set value and a digit, stepping the
// selected digit with carry, typing digits and signs, and writing the set labels and the four
// digit labels.
//
// The operator selects one of the four set values (its group "g_but_set_<item>" holds the shared
// status "SELECTED_SET") and one of its digits (the group "g_but_digit_<n>" holds
// "SELECTED_DIGIT"). The up and down buttons step that digit; the number keys replace it, or
// enter a time field in two keystrokes (editor_time_entry.hpp). Every result is held within the
// limits without a message, then stored in the set values record and shown on the set label.
//
// The writers change only the "text" entry of label configs. The operations that change
// statuses append what set_status returns to a RefreshList; the caller hands that list to the
// view. Keys while nothing is selected change nothing.
//
// Thread safety: none; the event-loop thread only, like the model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/editor_time_entry.hpp"
#include "panel/editor_values.hpp"
#include "panel/set_values.hpp"
#include "toolkit/widget_model.hpp"

namespace zelvo::panel {

/// Names of widgets to bring up to date, as set_status and remove_status return them.
using RefreshList = std::vector<std::string>;

/// The parts of the panel's model the editor works on. All belong to the event-loop thread and
/// must outlive the context.
struct EditorContext {
  toolkit::Model& model;         ///< widgets and their statuses
  SetValues& conf;               ///< the set values, internal form
  const SetValueLimits& limits;  ///< the instrument's limits
  TimeEntry& time_entry;         ///< two-keystroke time entry
};

/// The selected set value and digit.
struct EditorSelection {
  SetItem item;
  int digit = 0;
};

/// The set value and digit selected now, or std::nullopt when either selection is missing.
std::optional<EditorSelection> current_selection(const toolkit::Model& model);

/// Writes the text of the item's set label ("but_set_label_<item>").
void set_conf_value_to_text(EditorContext& editor, SetItem item);

/// Writes the texts of the four digit labels ("but_digit_label_0" to "_3") for the item.
void set_conf_value_to_digit(EditorContext& editor, SetItem item);

/// Computes the new value of the item from `direction` at `digit`, limits it, stores it and
/// writes the set label. `direction` is "up" or "down" (step with carry; digit 3 of the
/// temperature flips the sign), "plus" or "minus" (the temperature's sign), or one digit "0" to
/// "9" (a time field entry, or the digit replaced as the digit labels show the value). Any other
/// direction changes nothing.
void change_conf_value(EditorContext& editor, SetItem item, int digit, std::string_view direction);

/// Selects the set value of a name that contains "g_but_set" ("g_but_set_speed"): digit 0, its
/// digit texts, "SELECTED_SET" on its group, and the digit and separator statuses that show
/// its digits.
void select_set_value(EditorContext& editor, std::string_view group_name, RefreshList& refresh);

/// Selects the digit group of a name that contains "g_but_digit" ("g_but_digit_2").
void select_digit(EditorContext& editor, std::string_view digit_group, RefreshList& refresh);

/// Steps the selected digit "up" or "down" and shows the result.
void step_selected_digit(EditorContext& editor, std::string_view direction, RefreshList& refresh);

/// Types a number key ("0" to "9", "plus", "minus") into the selected digit. A digit on the
/// temperature's sign and a sign anywhere else are ignored. After a change the selection moves
/// one digit to the right, except for the time, whose field waits for its second digit.
void type_number_key(EditorContext& editor, std::string_view key, RefreshList& refresh);

}  // namespace zelvo::panel
