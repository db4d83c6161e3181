// The set-value editor on a model holding the editor's widgets: selection and its statuses,
// stepping with carry and limits, the temperature's sign, typing and moving, and the
// two-keystroke time entry with a timer fired by hand.
#include "panel/editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/toolkit/test_models.hpp"
#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::panel {
namespace {

using toolkit::NameList;

// Gives a widget the one class used here, its group and its first statuses. The separators pass an
// empty group.
toolkit::WidgetRecord record(std::string group, toolkit::StatusList status) {
  return {.classes = {"gui"}, .group = std::move(group), .status = std::move(status)};
}

// The set buttons, digits and separators of the panel with the panel's status lists and shared
// lists; nothing selected.
toolkit::Model editor_model() {
  toolkit::Model model;
  test::add_panel_status_lists(model);
  // The class that record() names gets an entry without options of its own.
  model.class_config.insert_or_assign("gui", toolkit::OrderedMap<toolkit::OptionMap>{});
  NameList set_groups;
  NameList digit_groups;
  // A button and its label share a group, and it is the group's name that the tests hand to
  // select_set_value.
  for (const char* item : {"time", "speed", "acc", "temp"}) {
    const std::string group = std::string("g_but_set_") + item;
    set_groups.push_back(group);
    model.widgets.insert_or_assign(std::string("but_set_") + item, record(group, {"IDLE"}));
    model.widgets.insert_or_assign(std::string("but_set_label_") + item, record(group, {"IDLE"}));
  }
  // Counting down lists the digit groups from left to right as they stand on the panel: digit 3 is
  // the leftmost, digit 0 the rightmost.
  for (int digit = 3; digit >= 0; --digit) {
    const std::string group = "g_but_digit_" + std::to_string(digit);
    digit_groups.push_back(group);
    model.widgets.insert_or_assign("but_digit_" + std::to_string(digit),
                                   record(group, {"IDLE", "SHOW"}));
    model.widgets.insert_or_assign("but_digit_label_" + std::to_string(digit),
                                   record(group, {"IDLE", "SHOW"}));
  }
  // The separators start hidden and belong to no group, so they change only by their own names.
  for (const char* separator :
       {"but_digit_two_points_left", "but_digit_two_points_right", "but_digit_one_point_right"}) {
    model.widgets.insert_or_assign(separator, record("", {"IDLE", "HIDE"}));
  }
  // Set groups and digit groups have separate lists, so one set value and one digit can be
  // selected at the same time.
  model.status_shared_list.insert_or_assign("SELECTED_SET", set_groups);
  model.status_shared_list.insert_or_assign("SELECTED_DIGIT", digit_groups);
  // Checking and listing the names come last because both take the model with its widgets and
  // shared lists complete.
  toolkit::validate_complete_init_model(model);
  model.widget_names = toolkit::create_widget_name_lists(model);
  return model;
}

// Keeps the windows the editor opens; the test ends them by hand.
struct FakeTimer {
  // Ended windows leave this list, while the delays below are kept for the whole test, so the two
  // sizes differ once a window has been fired.
  std::vector<std::function<void()>> pending;
  std::vector<std::chrono::milliseconds> delays;

  // The returned function keeps a pointer to this object, so the FakeTimer must stay at its
  // address and outlive whatever holds the timer.
  WindowTimer timer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> on_end) {
      delays.push_back(delay);
      pending.push_back(std::move(on_end));
    };
  }
  void fire_oldest() {
    // The action is moved out and its entry erased before it runs, so an action that opens another
    // window can add to the list without disturbing the one being called. There must be a pending
    // window, since front() on an empty vector is undefined.
    auto action = std::move(pending.front());
    pending.erase(pending.begin());
    action();
  }
};

// An editor on a fresh model: nothing selected, the set values 60, 0500, 02 and 30.0.
struct Editor {
  // Declaring the copy constructor suppresses the implicit default one, so it is asked for here.
  // Copying is ruled out because the context and the timer function refer to members of this very
  // object; a copy would go on working on the old one.
  Editor() = default;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The set value has to come first: selecting it moves the digit selection to digit 0, so the
  // other order would lose the digit asked for.
  void select(SetItem item, int digit) {
    select_set_value(context, "g_but_set_" + std::string(item_name(item)), refresh);
    select_digit(context, "g_but_digit_" + std::to_string(digit), refresh);
  }
  // "up" and "down" step; anything else is a number key.
  void press(const std::string& key) {
    if (key == "up" || key == "down") {
      step_selected_digit(context, key, refresh);
    } else {
      type_number_key(context, key, refresh);
    }
  }
  // A label that was never written gives a text no case expects, so the comparison fails readably
  // instead of a null pointer being read.
  std::string text(const std::string& widget) const {
    const auto* value = model.widgets.at(widget).config.get("text");
    return value ? std::get<std::string>(*value) : "(no text)";
  }
  // Empty places in the status list are skipped, so the expected lists name only statuses that are
  // set.
  NameList statuses(const std::string& widget) const {
    NameList names;
    for (const auto& status : model.widgets.at(widget).status)
      if (status) names.push_back(*status);
    return names;
  }
  // Needs a selected set value and digit, as the result is used without asking whether there is
  // one.
  int selected_digit() const { return current_selection(model)->digit; }

  // Members are initialised in the order they are declared. The context is built from the model,
  // values, limits and time entry, and the time entry from the timer, so each must stand above its
  // user.
  toolkit::Model model = editor_model();
  // These are internal forms: the temperature is a sign place and three digits in tenths, so "
  // 300" is 30.0 degrees.
  SetValues conf{.set_time = "60", .set_speed = "0500", .set_acc = "02", .set_temp = " 300"};
  // Temperatures are in tenths here too. The maximum of 1000 needs four digits and the editor has
  // three, so an edit stops at 999 before it reaches this limit.
  SetValueLimits limits{.min_speed = 100,
                        .max_speed = 3000,
                        .min_acc = 1,
                        .max_acc = 10,
                        .min_temp = -400,
                        .max_temp = 1000};
  FakeTimer timer;
  TimeEntry time_entry{timer.timer()};
  EditorContext context{.model = model, .conf = conf, .limits = limits, .time_entry = time_entry};
  RefreshList refresh;
};

// Each TEST_F gets a new object of this class and reaches the Editor's members by their bare
// names.
class editor_state_test : public ::testing::Test, protected Editor {};

TEST_F(editor_state_test, selection_shows_the_digits_of_each_item) {
  // The time uses digits 2 to 0 for hours, minutes and seconds, so digit 3 is disabled and hidden.
  // The acceleration uses only digits 1 and 0. Speed and temperature use all four, the leftmost
  // being the sign for the temperature. A digit not in use has the label ".".
  const struct {
    SetItem item;
    NameList digit_3, digit_2, left_colon, right_colon, point;
    std::array<const char*, 4> texts;  // labels 3 to 0
  } cases[] = {
      {SetItem::time,
       {"DISABLED", "HIDE"},
       {"IDLE", "SHOW"},
       {"IDLE", "SHOW"},
       {"IDLE", "SHOW"},
       {"IDLE", "HIDE"},
       {".", "00", "01", "00"}},
      {SetItem::speed,
       {"IDLE", "SHOW"},
       {"IDLE", "SHOW"},
       {"IDLE", "HIDE"},
       {"IDLE", "HIDE"},
       {"IDLE", "HIDE"},
       {"0", "5", "0", "0"}},
      {SetItem::acc,
       {"DISABLED", "HIDE"},
       {"DISABLED", "HIDE"},
       {"IDLE", "HIDE"},
       {"IDLE", "HIDE"},
       {"IDLE", "HIDE"},
       {".", ".", "0", "2"}},
      {SetItem::temp,
       {"IDLE", "SHOW"},
       {"IDLE", "SHOW"},
       {"IDLE", "HIDE"},
       {"IDLE", "HIDE"},
       {"IDLE", "SHOW"},
       {" ", "3", "0", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(item_name(c.item));
    // Puts the selection on another digit first, so that finding digit 0 selected below shows that
    // choosing a set value moved it.
    select_digit(context, "g_but_digit_2", refresh);
    // Drops the names from the digit selection, so the redraw check sees only what choosing the
    // set value adds.
    refresh.clear();
    select_set_value(context, "g_but_set_" + std::string(item_name(c.item)), refresh);

    const auto selection = current_selection(model);
    // The selection is read through a pointer next, so the test has to end here if there is none.
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->item, c.item);
    EXPECT_EQ(selection->digit, 0);
    EXPECT_EQ(statuses("but_digit_label_3"), c.digit_3);
    EXPECT_EQ(statuses("but_digit_2"), c.digit_2);
    EXPECT_EQ(statuses("but_digit_label_1"), (NameList{"IDLE", "SHOW"}));
    EXPECT_EQ(statuses("but_digit_0"), (NameList{"IDLE", "SHOW", "SELECTED_DIGIT"}));
    EXPECT_EQ(statuses("but_digit_two_points_left"), c.left_colon);
    EXPECT_EQ(statuses("but_digit_two_points_right"), c.right_colon);
    EXPECT_EQ(statuses("but_digit_one_point_right"), c.point);
    for (int digit = 0; digit < 4; ++digit) {
      // The expected texts run from left to right and digits count from the right, so digit 0 is
      // entry 3.
      EXPECT_EQ(text("but_digit_label_" + std::to_string(digit)), c.texts[3 - digit]) << digit;
    }
    // Only one set group is selected, and every changed widget is to be redrawn.
    for (SetItem other : kSetItems) {
      EXPECT_EQ(
          toolkit::has_status(model.widgets.at("but_set_" + std::string(item_name(other))).status,
                              "SELECTED_SET"),
          other == c.item);
    }
    // The names are joined into one text and searched as substrings, so their order and any
    // further names do not matter.
    const std::string joined = [&] {
      std::string all;
      for (const auto& names : refresh) all += names + ",";
      return all;
    }();
    for (const char* widget :
         {"but_set_label_time", "but_set_temp", "but_digit_label_2", "but_digit_one_point_right"}) {
      EXPECT_NE(joined.find(widget), std::string::npos) << widget;
    }
  }
}

// One edit: select the item and digit, press the keys in order.
struct EditCase {
  const char* name;
  SetItem item;
  // Internal form, as is the expected value; the label has the text shown to the user.
  const char* stored;
  int digit;
  std::vector<std::string> keys;
  const char* expected;
  const char* label;  // text of the set label afterwards
  int digit_after;
};

TEST(editor_test, edits_step_type_carry_and_limit) {
  // A step changes the value by the digit's place: "0990" with digit 1 up is 990 + 10 = 1000. For
  // the time the places are 3600, 60 and 1 seconds, so 84600 + 3600 = 88200 is cut to 86399, and
  // 30 - 60 becomes 0. Digit 3 of the temperature only flips the sign. A number key replaces the
  // digit, then the limits apply: acceleration "02" with 9 on digit 1 is 92 and ends at 10. The
  // selection then moves right, from digit 0 back to the leftmost; an ignored key leaves it alone.
  const EditCase cases[] = {
      {"speed step", SetItem::speed, "0500", 2, {"up"}, "0600", "0600", 2},
      {"speed carry", SetItem::speed, "0990", 1, {"up"}, "1000", "1000", 1},
      {"speed borrow", SetItem::speed, "1000", 0, {"down"}, "0999", "0999", 0},
      {"speed above max", SetItem::speed, "2500", 3, {"up"}, "3000", "3000", 3},
      {"speed below min", SetItem::speed, "0150", 2, {"down"}, "0100", "0100", 2},
      {"time hours to max", SetItem::time, "84600", 2, {"up"}, "86399", "23:59:59", 2},
      {"time minutes to zero", SetItem::time, "30", 1, {"down"}, "0", "00:00:00", 1},
      {"time seconds carry", SetItem::time, "59", 0, {"up"}, "60", "00:01:00", 0},
      {"time of a day limited", SetItem::time, "90000", 0, {"down"}, "86399", "23:59:59", 0},
      {"temp step", SetItem::temp, " 300", 0, {"down"}, " 299", " 29.9", 0},
      {"temp below zero", SetItem::temp, " 005", 1, {"down"}, "-005", "-00.5", 1},
      {"temp sign flip", SetItem::temp, " 300", 3, {"up"}, "-300", "-30.0", 3},
      {"temp flip back", SetItem::temp, "-050", 3, {"up"}, " 050", " 05.0", 3},
      {"temp above max", SetItem::temp, " 950", 2, {"up"}, " 999", " 99.9", 2},
      {"acc step limited", SetItem::acc, "10", 0, {"up"}, "10", "10", 0},
      {"speed key, moves right", SetItem::speed, "0500", 1, {"7"}, "0570", "0570", 0},
      {"speed key wraps to digit 3", SetItem::speed, "0500", 0, {"7"}, "0507", "0507", 3},
      {"speed key below min", SetItem::speed, "0500", 2, {"0"}, "0100", "0100", 1},
      {"temp key", SetItem::temp, " 305", 1, {"7"}, " 375", " 37.5", 0},
      {"temp key keeps sign", SetItem::temp, "-050", 0, {"5"}, "-055", "-05.5", 3},
      {"temp minus", SetItem::temp, " 305", 3, {"minus"}, "-305", "-30.5", 2},
      {"temp plus", SetItem::temp, "-050", 3, {"plus"}, " 050", " 05.0", 2},
      {"temp key on sign ignored", SetItem::temp, " 305", 3, {"5"}, " 305", " 30.5", 3},
      {"sign off the temp sign ignored", SetItem::speed, "0500", 1, {"minus"}, "0500", "0500", 1},
      {"sign on temp digit ignored", SetItem::temp, " 305", 1, {"plus"}, " 305", " 30.5", 1},
      {"other key ignored", SetItem::acc, "02", 0, {"x"}, "02", "02", 0},
      {"acc key limited", SetItem::acc, "02", 1, {"9"}, "10", "10", 0},
      {"acc key wraps", SetItem::acc, "05", 0, {"3"}, "03", "03", 1},
      {"speed keys in a row", SetItem::speed, "0500", 3, {"1", "2", "3", "4"}, "1234", "1234", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new editor for each row keeps the values, selection and open windows of one row out of the
    // next.
    Editor editor;
    // conf_value gives access to the field itself, so this assignment changes the editor's stored
    // value.
    conf_value(editor.conf, c.item) = c.stored;
    set_conf_value_to_text(editor.context, c.item);  // as start-up writes the set labels
    editor.select(c.item, c.digit);
    for (const auto& key : c.keys) editor.press(key);
    EXPECT_EQ(conf_value(editor.conf, c.item), c.expected);
    EXPECT_EQ(editor.text("but_set_label_" + std::string(item_name(c.item))), c.label);
    EXPECT_EQ(editor.selected_digit(), c.digit_after);
  }
}

TEST_F(editor_state_test, temperature_sign_flip_respects_a_minimum_above_zero) {
  // The context refers to these limits, so a change after its construction still takes effect.
  // Flipping " 300" gives -300, which is below 40 and is raised to " 040".
  limits.min_temp = 40;
  select(SetItem::temp, 3);
  press("up");
  EXPECT_EQ(conf.set_temp, " 040");
  EXPECT_EQ(text("but_digit_label_3"), " ");
  EXPECT_EQ(text("but_digit_label_2"), "0");
  EXPECT_EQ(text("but_digit_label_1"), "4");
}

TEST_F(editor_state_test, digit_labels_follow_each_change_and_are_redrawn) {
  select(SetItem::speed, 1);
  // Forgets the names added by the selection, so the exact comparison below covers the step alone.
  refresh.clear();
  // "0500" becomes "0510". Only digit 1 changes, yet all four labels are redrawn, since a carry
  // could reach any of them.
  press("up");
  EXPECT_EQ(text("but_digit_label_1"), "1");
  EXPECT_EQ(text("but_digit_label_2"), "5");
  EXPECT_EQ(refresh, (RefreshList{"but_digit_label_0", "but_digit_label_1", "but_digit_label_2",
                                  "but_digit_label_3", "but_set_label_speed"}));
  // The acceleration redraws its two labels only.
  select(SetItem::acc, 0);
  refresh.clear();
  press("up");
  EXPECT_EQ(refresh, (RefreshList{"but_digit_label_0", "but_digit_label_1", "but_set_label_acc"}));
}

TEST_F(editor_state_test, keys_without_a_selection_change_nothing) {
  // Covers both paths of press, stepping and typing, before anything is selected.
  for (const char* key : {"up", "down", "5", "minus"}) press(key);
  EXPECT_EQ(conf, (SetValues{
                      .set_time = "60", .set_speed = "0500", .set_acc = "02", .set_temp = " 300"}));
  EXPECT_TRUE(refresh.empty());
  // A set value without a selected digit does not take keys either.
  select_set_value(context, "g_but_set_speed", refresh);
  // Choosing the set value has already selected digit 0, so its status must be taken away to leave
  // a set value without a digit.
  toolkit::remove_status(model, "g_but_digit_0", {"SELECTED_DIGIT"});
  press("up");
  press("7");
  EXPECT_EQ(conf.set_speed, "0500");
}

// Time entry: keys typed into one field, with the window ended by hand where `end_after` says.
struct TimeEntryCase {
  const char* name;
  const char* stored;
  int digit;
  std::vector<std::string> keys;
  // An empty list keeps the windows open, so the second key counts as typed in time.
  std::vector<std::size_t> end_after;  // end the oldest window after these keystrokes (1-based)
  std::vector<const char*> labels;     // set label after each keystroke
};

TEST(editor_test, time_entry_two_keys_within_and_after_the_window) {
  // The first key replaces the units of the field: seconds 45 with 3 become 43. A second key in
  // time makes the first one the tens, so 7 gives 37; once the window has ended it replaces the
  // units again and gives 47. Minutes above 59 carry, as 7 and 5 make 75 minutes or 01:15, and 30
  // hours are cut to 23:59:59.
  const TimeEntryCase cases[] = {
      {"within", "45", 0, {"3", "7"}, {}, {"00:00:43", "00:00:37"}},
      {"after", "45", 0, {"3", "7"}, {1}, {"00:00:43", "00:00:47"}},
      {"second field entry",
       "45",
       0,
       {"3", "7", "1", "2"},
       {2},
       {"00:00:43", "00:00:37", "00:00:31", "00:00:12"}},
      {"minutes carry", "45", 1, {"7", "5"}, {}, {"00:07:45", "01:15:45"}},
      {"hours limited", "0", 2, {"3", "0"}, {}, {"03:00:00", "23:59:59"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor;
    editor.conf.set_time = c.stored;
    editor.select(SetItem::time, c.digit);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      editor.press(c.keys[i]);
      EXPECT_EQ(editor.text("but_set_label_time"), c.labels[i]) << "key " << i + 1;
      // Unlike the other items, the time keeps its selection after a key, so that a second key
      // reaches the same field.
      EXPECT_EQ(editor.selected_digit(), c.digit) << "the time waits on its field";
      // The window is ended after the checks for this key, so it affects only the keys that
      // follow.
      if (std::find(c.end_after.begin(), c.end_after.end(), i + 1) != c.end_after.end()) {
        editor.timer.fire_oldest();
      }
    }
  }
}

TEST_F(editor_state_test, time_entry_flags_and_windows) {
  select(SetItem::time, 0);
  // Both flags are down only before the first key. From then on one of them is up: the first while
  // a second key is awaited, the second once the field is complete or its window has ended.
  EXPECT_FALSE(time_entry.first_digit_for_time_entry());
  EXPECT_FALSE(time_entry.second_digit_for_time_entry());

  press("3");
  EXPECT_TRUE(time_entry.first_digit_for_time_entry());
  EXPECT_FALSE(time_entry.second_digit_for_time_entry());
  ASSERT_EQ(timer.pending.size(), 1u);
  EXPECT_EQ(timer.delays.front(), std::chrono::milliseconds(750));

  // The window opened by "3" stays pending although the field is complete; completing an entry
  // does not cancel it.
  press("7");  // completes the field and opens no window
  EXPECT_FALSE(time_entry.first_digit_for_time_entry());
  EXPECT_TRUE(time_entry.second_digit_for_time_entry());
  EXPECT_EQ(timer.pending.size(), 1u);

  press("1");  // a new entry with its own window
  EXPECT_EQ(timer.pending.size(), 2u);
  // The oldest window belongs to "3", but its end acts on whatever entry is under way, here the
  // one begun with "1".
  timer.fire_oldest();  // the first window ends the new entry as well
  EXPECT_FALSE(time_entry.first_digit_for_time_entry());
  EXPECT_TRUE(time_entry.second_digit_for_time_entry());
  // The time went from 60 over 63 and 97 to 91 seconds, that is 00:01:31. A key that starts an
  // entry replaces the units, giving 00:01:32 or 92; as a second key it would have given 00:01:12
  // or 72.
  press("2");  // starts again on the seconds "31": "3" + "2"
  EXPECT_EQ(conf.set_time, "92");
  // Two windows are left, those of "1" and "2". Ending the second finds the entry already over and
  // changes no flag.
  timer.fire_oldest();
  timer.fire_oldest();
  EXPECT_FALSE(time_entry.first_digit_for_time_entry());
  EXPECT_TRUE(time_entry.second_digit_for_time_entry());
}

TEST(editor_time_entry_test, window_ending_after_the_entry_is_gone_does_nothing) {
  // Declared outside the inner block so that it still holds the window's action after the entry is
  // destroyed. The action then has to notice that its entry is gone and not touch it.
  FakeTimer timer;
  {
    TimeEntry entry{timer.timer()};
    EXPECT_EQ(entry.enter_digit("45", '3'), "43");
  }
  timer.fire_oldest();
}

TEST(editor_navigation_test, digits_to_the_right_and_left_wrap_within_the_item) {
  // Each item wraps within its own digits: 2 to 0 for the time, 1 and 0 for the acceleration, 3 to
  // 0 for speed and temperature.
  EXPECT_EQ(digit_right_of(SetItem::time, 0), 2);
  EXPECT_EQ(digit_left_of(SetItem::time, 2), 0);
  EXPECT_EQ(digit_left_of(SetItem::speed, 3), 0);
  EXPECT_EQ(digit_right_of(SetItem::acc, 0), 1);
  EXPECT_EQ(digit_right_of(SetItem::temp, 3), 2);
}

}  // namespace
}  // namespace zelvo::panel
