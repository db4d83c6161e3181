// Texts of the set values: clock texts, set labels, digit labels, stored forms and the
// settings-file form.
#include "panel/editor_texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvo::panel {
namespace {

TEST(editor_texts_test, clock_text_of_seconds_below_and_from_one_day) {
  // From 86400 seconds on, whole days are split off and the hours lose their leading zero: 90000
  // is one day and 3600 seconds, so "1 day, 1:00:00". Two days take the plural.
  const struct {
    long seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {60, "00:01:00"},
      {36000, "10:00:00"},
      {86399, "23:59:59"},
      {86400, "1 day, 0:00:00"},
      {90000, "1 day, 1:00:00"},
      {172805, "2 days, 0:00:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(sec_to_time_val(c.seconds), c.text) << c.seconds;
}

TEST(editor_texts_test, seconds_of_clock_text_carry_parts_above_59) {
  EXPECT_EQ(time_val_to_sec("00:01:00"), 60);
  EXPECT_EQ(time_val_to_sec("23:59:59"), 86399);
  // Parts are summed without a check for 59, here to 4590 seconds, which is what lets typed
  // minutes carry into the hours.
  EXPECT_EQ(time_val_to_sec("00:75:90"), 75 * 60 + 90);
  // Exactly three numbers are needed: too few or too many parts, letters and an empty part are all
  // refused.
  for (const char* bad : {"", "12:00", "1:2:3:4", "aa:00:00", "00::00"}) {
    EXPECT_THROW(time_val_to_sec(bad), std::invalid_argument) << bad;
  }
}

// Only the time and temperature change for display. The temperature gets a point before its last
// digit, and its sign place stays, as a blank or a minus.
TEST(editor_texts_test, set_label_texts) {
  EXPECT_EQ(set_label_text(SetItem::time, "60"), "00:01:00");
  EXPECT_EQ(set_label_text(SetItem::time, "90000"), "1 day, 1:00:00");
  EXPECT_EQ(set_label_text(SetItem::speed, "0500"), "0500");
  EXPECT_EQ(set_label_text(SetItem::acc, "02"), "02");
  EXPECT_EQ(set_label_text(SetItem::temp, " 300"), " 30.0");
  EXPECT_EQ(set_label_text(SetItem::temp, "-050"), "-05.0");
}

TEST(editor_texts_test, digit_texts_from_right_to_left) {
  using Texts = std::array<std::string, 4>;
  // Entry 0 is the rightmost digit, so the seconds come first: 3725 is 1 * 3600 + 2 * 60 + 5. The
  // time has no fourth digit and fills that place with ".".
  EXPECT_EQ(digit_texts(SetItem::time, "3725"), (Texts{"05", "02", "01", "."}));
  // A time of a day or more shows its hours past 23 until the first change limits it.
  EXPECT_EQ(digit_texts(SetItem::time, "90000"), (Texts{"00", "00", "25", "."}));
  EXPECT_EQ(digit_texts(SetItem::speed, "0500"), (Texts{"0", "0", "5", "0"}));
  EXPECT_EQ(digit_texts(SetItem::acc, "02"), (Texts{"2", "0", ".", "."}));
  EXPECT_EQ(digit_texts(SetItem::temp, " 305"), (Texts{"5", "0", "3", " "}));
  EXPECT_EQ(digit_texts(SetItem::temp, "-050"), (Texts{"0", "5", "0", "-"}));
}

// Each row is checked in both directions, so reading a stored text gives back the number it was
// made from. Speed and acceleration are padded with zeros and the time is not. The temperature
// pads its three digits after the sign place, so -5 is "-005" and 5 is " 005".
TEST(editor_texts_test, stored_forms_of_numbers) {
  const struct {
    SetItem item;
    int value;
    const char* stored;
  } cases[] = {
      {SetItem::time, 0, "0"},       {SetItem::time, 86399, "86399"},
      {SetItem::speed, 500, "0500"}, {SetItem::speed, 3000, "3000"},
      {SetItem::acc, 2, "02"},       {SetItem::acc, 10, "10"},
      {SetItem::temp, 300, " 300"},  {SetItem::temp, 5, " 005"},
      {SetItem::temp, 0, " 000"},    {SetItem::temp, -5, "-005"},
      {SetItem::temp, -300, "-300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_form(c.item, c.value), c.stored) << c.value;
    EXPECT_EQ(stored_number(c.item, c.stored), c.value) << c.stored;
  }
  // Digits at the start are not enough; the whole text has to be a number.
  EXPECT_THROW(stored_number(SetItem::speed, "05x0"), std::invalid_argument);
  EXPECT_THROW(stored_number(SetItem::temp, ""), std::invalid_argument);
}

TEST(editor_texts_test, settings_file_form) {
  // The speed loses a leading zero and the temperature gets its point. The blank in the sign place
  // is dropped, so " 300" becomes "30.0".
  EXPECT_EQ(
      conf_to_cfg({.set_time = "60", .set_speed = "0500", .set_acc = "02", .set_temp = " 300"}),
      (SetValues{.set_time = "60", .set_speed = "500", .set_acc = "02", .set_temp = "30.0"}));
  // One leading zero of the speed goes, not all; a negative temperature keeps its sign.
  EXPECT_EQ(
      conf_to_cfg({.set_time = "0", .set_speed = "0050", .set_acc = "10", .set_temp = "-050"}),
      (SetValues{.set_time = "0", .set_speed = "050", .set_acc = "10", .set_temp = "-05.0"}));
  // A speed without a leading zero stays whole, and " 005" keeps both zeros before its last digit,
  // giving "00.5".
  EXPECT_EQ(
      conf_to_cfg({.set_time = "86399", .set_speed = "1500", .set_acc = "02", .set_temp = " 005"}),
      (SetValues{.set_time = "86399", .set_speed = "1500", .set_acc = "02", .set_temp = "00.5"}));
}

}  // namespace
}  // namespace zelvo::panel
