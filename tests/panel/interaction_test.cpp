// The panel driven by real Tk events against the simulator: keyboard and mouse on the editor,
// toggles, tooltips, clamp and reset.
#include <gtest/gtest.h>

#include "key_state.hpp"
#include "panel_session.hpp"

namespace zelvo::panel {
namespace {

using std::chrono::milliseconds;
using test::PanelSession;

// One row per key press. An expected_set and expected_digit equal to the starting pair mean that
// the key must change nothing.
struct NavigationCase {
  const char* set_value;  // group selected first
  int digit;              // digit selected first
  const char* keysym;
  long long state;
  const char* expected_set;
  int expected_digit;
};

// One panel for the whole table: each case selects its starting point through the same names
// the panel dispatches itself.
TEST(keyboard_test, moves_between_digits_and_set_values) {
  // Digit 3 is the leftmost place and digit 0 the rightmost, and moves wrap within the places a
  // value has. Speed has four, so Left from 3 gives 0; the time has three fields, so Left from 2
  // gives 0; the acceleration has two, so Right from 0 gives 1. Return, Tab and ISO_Left_Tab move
  // like Right. With Control the arrows step through the set values instead, wrapping between
  // temperature and time and landing on digit 0.
  const NavigationCase cases[] = {
      {"g_but_set_speed", 3, "Left", 0, "g_but_set_speed", 0},
      {"g_but_set_acc", 0, "Right", 0, "g_but_set_acc", 1},
      {"g_but_set_time", 2, "Left", kNumLock, "g_but_set_time", 0},
      {"g_but_set_time", 1, "Return", 0, "g_but_set_time", 0},
      {"g_but_set_temp", 0, "Tab", kControl | kNumLock, "g_but_set_temp", 3},
      {"g_but_set_speed", 1, "ISO_Left_Tab", kShift, "g_but_set_speed", 0},
      {"g_but_set_time", 0, "Left", kShift, "g_but_set_time", 0},
      {"g_but_set_temp", 0, "Right", kControl, "g_but_set_time", 0},
      {"g_but_set_time", 1, "Left", kControl | kNumLock, "g_but_set_temp", 0},
      {"g_but_set_speed", 2, "Return", kControl, "g_but_set_speed", 2},
  };
  PanelSession session;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.set_value) + " digit " + std::to_string(c.digit) + " " + c.keysym +
                 " state " + std::to_string(c.state));
    // The set value comes before the digit, because selecting a set value moves the digit
    // selection to digit 0 and would undo the starting digit.
    update_model(session.app(), c.set_value);
    update_model(session.app(), "g_but_digit_" + std::to_string(c.digit));
    session.key(c.keysym, c.state);
    EXPECT_EQ(session.holder("SELECTED_SET"), c.expected_set);
    EXPECT_EQ(session.holder("SELECTED_DIGIT"), "g_but_digit_" + std::to_string(c.expected_digit));
  }
}

// Both rows use an instrument that cannot shake; they differ only in how it starts.
struct MissingFeatureCase {
  const char* name;
  std::vector<int> start_errors;  // the instrument starts in ERROR with these and is reset first
};

// Set values of a missing feature are frozen: navigation passes over them, also after an
// instrument that started in ERROR has been reset, and they keep the disabled look.
TEST(keyboard_test, set_value_navigation_skips_what_the_instrument_cannot_do) {
  const MissingFeatureCase cases[] = {{"ready at start", {}}, {"error at start", {101}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Features and start errors are given when the simulated instrument is built, so each case
    // needs its own session.
    PanelSession session({.instrument = test::scaled({.features = {.shake = false},
                                                      .start = {.errors = c.start_errors},
                                                      .clock = test::driven_clock()},
                                                     test::kTimeScale)});
    if (!c.start_errors.empty()) {
      ASSERT_EQ(session.shown_status(), "ERROR");
      // Two clicks are needed: the first only marks the button, the second sends the reset.
      session.click("but_reset");
      session.click("but_reset");
      ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "IDLE"; }));
    }
    EXPECT_TRUE(session.has("but_set_speed", "DISABLED"));
    // From the time, one step right passes over speed and acceleration to the temperature, and the
    // next wraps round to the time.
    ASSERT_EQ(session.holder("SELECTED_SET"), "g_but_set_time");
    session.key("Right", kControl);
    EXPECT_EQ(session.holder("SELECTED_SET"), "g_but_set_temp");
    session.key("Right", kControl);
    EXPECT_EQ(session.holder("SELECTED_SET"), "g_but_set_time");
    const auto before = session.set_values();
    // The time is selected here, so Up may change it; only the frozen speed has to stay as it was.
    session.key("Up");
    EXPECT_EQ(session.set_values().set_speed, before.set_speed);
    // The workers end before this case's session is destroyed and the next one is built.
    session.app().workers.join_all();
  }
}

TEST(keyboard_test, keys_edit_the_selected_value_and_flash_the_count_button) {
  PanelSession session({.settings = R"({"set_time": "60", "set_speed": "500", "set_acc": "2",
                                        "set_temp": "30"})"});
  update_model(session.app(), "g_but_set_speed");
  session.key("Right", kControl);  // speed to acceleration
  session.key("Left", kControl);   // and back
  // Stepping between set values left the selection on digit 0, so the hundreds have to be selected
  // again. Up then adds 100: 0500 becomes 0600.
  update_model(session.app(), "g_but_digit_2");
  session.key("Up");
  EXPECT_EQ(session.set_values().set_speed, "0600");
  EXPECT_EQ(session.option("but_digit_label_2", "-text"), "6");
  EXPECT_TRUE(session.has("but_count_up", "CLICKED"));
  // No release event follows a key press, so the highlight has to end by itself while the event
  // loop runs.
  ASSERT_TRUE(session.pump_until([&] { return !session.has("but_count_up", "CLICKED"); }));

  update_model(session.app(), "g_but_digit_3");
  // Each typed digit replaces the selected one and moves the selection one place to the right, so
  // starting at digit 3 the four keys fill all places.
  for (const char* key : {"1", "2", "3", "4"}) session.key(key);
  EXPECT_EQ(session.set_values().set_speed, "1234");
  EXPECT_EQ(session.option("but_set_label_speed", "-text"), "1234");

  update_model(session.app(), "g_but_set_temp");
  update_model(session.app(), "g_but_digit_3");
  // Digit 3 of the temperature is the sign. Values are in tenths of a degree, so 300 would turn
  // into -300 and is held at -100.
  session.key("minus");
  EXPECT_EQ(session.set_values().set_temp, "-100");  // -30.0 held at the instrument's -10.0
  session.key("7");                                  // a digit on the sign changes nothing
  EXPECT_EQ(session.set_values().set_temp, "-100");

  // The time takes two keystrokes per field within the entry window.
  update_model(session.app(), "g_but_set_time");
  // Digit 1 of the time is the minutes field. The value is kept in seconds, so 45 minutes are
  // stored as 2700.
  update_model(session.app(), "g_but_digit_1");
  session.key("4");
  session.key("5");
  EXPECT_EQ(session.set_values().set_time, std::to_string(45 * 60));
  EXPECT_EQ(session.option("but_set_label_time", "-text"), "00:45:00");
  // Once the window has ended, the next digit starts a new entry in the same field.
  session.pump_for(milliseconds(900));
  // The 7 replaces only the units of the field, so 45 becomes 47; the wait of 900 ms is longer
  // than the 0.75 s window.
  session.key("7");
  EXPECT_EQ(session.option("but_set_label_time", "-text"), "00:47:00");
}

TEST(mouse_test, clicks_select_highlight_and_show_tooltips) {
  PanelSession session;
  session.click("but_digit_label_2");
  EXPECT_EQ(session.holder("SELECTED_DIGIT"), "g_but_digit_2");
  // Digit 2 was selected just before, so ending on digit 0 shows that choosing a set value moves
  // the digit selection.
  session.click("but_set_label_speed");
  EXPECT_EQ(session.holder("SELECTED_SET"), "g_but_set_speed");
  EXPECT_EQ(session.holder("SELECTED_DIGIT"), "g_but_digit_0");
  session.click("but_set_label_time");
  EXPECT_EQ(session.holder("SELECTED_SET"), "g_but_set_time");
  const auto before = session.set_values();
  // The status text is no editing control: a click on it must leave both the selection and all set
  // values alone.
  session.click("lbl_device_status_msg");
  EXPECT_EQ(session.holder("SELECTED_SET"), "g_but_set_time");
  EXPECT_EQ(session.set_values(), before);

  session.press("but_count_down");
  // Unlike the flash after a key, the highlight lasts as long as the mouse button is held, and the
  // release clears it.
  session.pump_for(milliseconds(100));
  EXPECT_TRUE(session.has("but_count_down", "CLICKED"));
  session.release("but_count_down");
  EXPECT_FALSE(session.has("but_count_down", "CLICKED"));
  EXPECT_EQ(session.app().model->gui_click_widget, "but_count_down");
  // A quick click on the other button: its release must not be handled before the press.
  session.quick_click("but_count_up");
  // Handled in the wrong order, the press would set CLICKED after the release and nothing would be
  // left to clear it.
  EXPECT_FALSE(session.has("but_count_up", "CLICKED"));
  EXPECT_EQ(session.app().model->gui_click_widget, "but_count_up");

  session.enter("but_process");
  EXPECT_EQ(session.option("lbl_gui_tooltip", "-text"), "Start|Stop Device");
  session.leave("but_process");
  EXPECT_EQ(session.option("lbl_gui_tooltip", "-text"), "");
}

TEST(toggle_test, the_start_needs_shaking_or_heating) {
  PanelSession session;
  ASSERT_TRUE(session.has("but_process", "IDLE"));
  // Both toggles begin switched on. Switching one off leaves the start available, and only the
  // second disables it.
  session.click("but_toggle_shake");
  EXPECT_TRUE(session.has("but_toggle_shake", "OFF"));
  EXPECT_TRUE(session.has("but_process", "IDLE"));
  session.click("but_toggle_heat");
  EXPECT_TRUE(session.has("but_process", "DISABLED"));
  // Emptied here so that the check of the actions below sees only what the click on the disabled
  // button causes.
  session.simulator().clear_transcript();
  session.click("but_process");
  // Gives a wrongly accepted start time to reach the simulator and the status line before both are
  // checked.
  session.pump_for(milliseconds(300));
  EXPECT_EQ(session.shown_status(), "IDLE");
  EXPECT_TRUE(session.actions().empty());
  session.click("but_toggle_heat");
  EXPECT_TRUE(session.has("but_process", "IDLE"));
}

TEST(clamp_test, an_open_clamp_freezes_the_start_until_it_closes) {
  PanelSession session;
  session.click("but_elm");
  ASSERT_TRUE(session.pump_until([&] { return session.has("but_elm", "ELM_OPEN"); }));
  EXPECT_EQ(session.actions(), std::vector<std::string>{"setElmUnlockPos"});
  ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "IDLE"; }));
  EXPECT_TRUE(session.has("but_process", "DISABLED"));
  EXPECT_TRUE(session.has("but_process", "FREEZE"));
  // Shaking off, heating off, heating on: the last step would normally make the start available
  // again, but FREEZE has to hold it disabled while the clamp is open.
  session.click("but_toggle_shake");
  session.click("but_toggle_heat");
  session.click("but_toggle_heat");
  EXPECT_TRUE(session.has("but_process", "DISABLED"));

  session.click("but_elm");
  ASSERT_TRUE(session.pump_until([&] { return session.has("but_elm", "ELM_CLOSED"); }));
  ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "IDLE"; }));
  EXPECT_FALSE(session.has("but_process", "FREEZE"));
  // Heating is still on after the clicks above, so the start becomes available once the freeze is
  // lifted.
  EXPECT_TRUE(session.has("but_process", "IDLE"));
  // The list covers the whole test, so it also shows that the toggles sent no action of their own.
  EXPECT_EQ(session.actions(), (std::vector<std::string>{"setElmUnlockPos", "setElmLockPos"}));
}

TEST(reset_test, one_press_only_marks_the_button_and_two_reset_the_instrument) {
  PanelSession session;
  session.simulator().clear_transcript();
  session.click("but_reset");
  EXPECT_TRUE(session.has("but_reset", "BUT_PRESSED"));
  // The mark of a single press goes away by itself; after that the next click counts as a first
  // press again.
  ASSERT_TRUE(session.pump_until([&] { return !session.has("but_reset", "BUT_PRESSED"); },
                                 milliseconds(5000)));
  EXPECT_TRUE(session.actions().empty());

  session.click("but_reset");
  session.click("but_reset");
  // The status may still read IDLE from before the reset, so waiting for IDLE alone could succeed
  // too early. The command has to arrive first.
  ASSERT_TRUE(session.simulator().wait_for_commands(1, milliseconds(5000)));
  ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "IDLE"; }));
  // With the workers finished, no further command can slip in after the comparison.
  session.app().workers.join_all();
  EXPECT_EQ(session.actions(), std::vector<std::string>{"resetDevice"});
}

}  // namespace
}  // namespace zelvo::panel
