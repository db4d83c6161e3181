// The settings check over every message and the internal forms it produces.
#include "panel/config_check.hpp"

#include <gtest/gtest.h>

namespace zelvo::panel {
namespace {

// Speed 20 to 3000 rpm, acceleration 1 to 10, temperature -10.0 to 99.0 degrees.
constexpr SetValueLimits kLimits{.min_speed = 20,
                                 .max_speed = 3000,
                                 .min_acc = 1,
                                 .max_acc = 10,
                                 .min_temp = -100,
                                 .max_temp = 990};

// Builds the object a settings file would give, with values in the form a user writes them.
nlohmann::json settings(const char* time, const char* speed, const char* acc, const char* temp) {
  return to_json_object({.set_time = time, .set_speed = speed, .set_acc = acc, .set_temp = temp});
}

// Takes the same four texts in the form expected from the check, so a table row reads from file
// form to internal form.
SetValues internal(const char* time, const char* speed, const char* acc, const char* temp) {
  return {.set_time = time, .set_speed = speed, .set_acc = acc, .set_temp = temp};
}

// Both features are present unless a row says otherwise.
struct Features {
  bool can_shake = true;
  bool can_heat = true;
};

// The time keeps its text, the speed is padded to four digits and the acceleration to two. The
// temperature becomes a sign place, blank or minus, and three digits counting tenths: "7" gives "
// 070" and "-5.5" gives "-055". Zero never keeps a minus, so "-0.0" gives " 000".
TEST(check_config_dict_test, internal_forms) {
  struct Case {
    const char* name;
    nlohmann::json source;
    SetValues expected;
    Features features = {};
  };
  // Without shaking, the speed and acceleration in the source are passed over, and the expected
  // speed is "500" without padding, unlike the "0500" made from a file value. Without heating,
  // even "hot!!!" raises no error and the temperature is " 300".
  const Case cases[] = {
      {"defaults", to_json_object(kDefaultSetValues), internal("60", "0500", "02", " 300")},
      {"written back by the panel", settings("60", "500", "02", "30.0"),
       internal("60", "0500", "02", " 300")},
      {"two-digit speed, one-digit acceleration", settings("0200", "50", "5", "30"),
       internal("0200", "0050", "05", " 300")},
      {"time kept as written, over a day", settings("99999", "0500", "02", "30"),
       internal("99999", "0500", "02", " 300")},
      {"time zero", settings("0", "500", "02", "30"), internal("0", "0500", "02", " 300")},
      {"lower limits", settings("1", "20", "1", "-10"), internal("1", "0020", "01", "-100")},
      {"upper limits", settings("1", "3000", "10", "99.0"), internal("1", "3000", "10", " 990")},
      {"negative with a decimal", settings("60", "500", "02", "-5.5"),
       internal("60", "0500", "02", "-055")},
      {"negative with a leading zero", settings("60", "500", "02", "-05.5"),
       internal("60", "0500", "02", "-055")},
      {"whole degrees", settings("60", "500", "02", "7"), internal("60", "0500", "02", " 070")},
      {"zero degrees", settings("60", "500", "02", "0"), internal("60", "0500", "02", " 000")},
      {"zero written negative", settings("60", "500", "02", "-0.0"),
       internal("60", "0500", "02", " 000")},
      {"below one degree", settings("60", "500", "02", "0.5"),
       internal("60", "0500", "02", " 005")},
      {"no shaking: file values ignored",
       settings("60", "x", "99", "30"),
       internal("60", "500", "02", " 300"),
       {.can_shake = false}},
      {"no heating: file value ignored",
       settings("60", "500", "02", "hot!!!"),
       internal("60", "0500", "02", " 300"),
       {.can_heat = false}},
      {"neither",
       settings("120", "", "", ""),
       internal("120", "500", "02", " 300"),
       {.can_shake = false, .can_heat = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Catching inside the loop reports the message under the row's name and lets the following
    // rows run.
    try {
      EXPECT_EQ(check_config_dict(c.source, c.features.can_shake, c.features.can_heat,
                                  kDefaultSetValues, kLimits),
                c.expected);
    } catch (const Parse_Error_ZelvoDevice_conf& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(check_config_dict_test, messages_of_the_first_failing_check) {
  const std::string missing =
      "Configuration item missing. Items are: set_time, set_speed, set_acc, set_temp";
  const std::string not_strings =
      R"(All item values must be in string format. Like "set_time": "0200")";
  const std::string time = "Time value out out of zelvodevice supported range.";
  const std::string speed = "Speed value out out of zelvodevice supported range.";
  const std::string acc = "Acceleration value out out of zelvodevice supported range.";
  const std::string temp_length = "Something ist wrong with the temperature format. See manual.";
  const std::string temp_range = "Temp between -10.0 and 99.0";
  const std::string one_decimal = "Temperature format not correct. Only one decimal place.";
  const std::string digit_before = "Temperature format not correct. Need one digit before dot.";
  // Only the fixed start of this message is compared; the reason after it is merely required to be
  // there.
  const std::string format = "Item in config file has wrong format: ";

  // Starts from settings that pass and changes one item, so a message can be traced to that item.
  // A key not yet present is added, which is how "extra" makes a fifth item.
  auto with = [](const char* key, nlohmann::json value) {
    nlohmann::json source = settings("60", "500", "02", "30");
    source[key] = std::move(value);
    return source;
  };
  // Leaves three valid items, so only the count of items is at fault.
  auto without = [](const char* key) {
    nlohmann::json source = settings("60", "500", "02", "30");
    source.erase(key);
    return source;
  };
  struct Case {
    nlohmann::json source;
    // An empty message means that the call has to return without an error.
    std::string message;  // a message ending in ": " is checked as a prefix
    Features features = {};
  };
  // Length counts as well as value: "01500" and "002" are within the limits as numbers but have a
  // character too many, and "-10.00" is refused for its six characters before its range matters.
  // The range is compared in tenths: "99.1" is 991 against 990, "-10.1" is -101 against -100. Text
  // that is no number gives the format message, whereas "-5" is a number and gives the time
  // message. Four items are not enough when one has the wrong name, as with "temp".
  const Case cases[] = {
      {nlohmann::json::array({"60", "500", "02", "30"}), missing},
      {nullptr, missing},
      {"60", missing},
      {without("set_acc"), missing},
      {with("extra", "1"), missing},
      {nlohmann::json{{"set_time", "60"}, {"set_speed", "500"}, {"set_acc", "02"}, {"temp", "30"}},
       missing},
      {with("set_time", 60), not_strings},
      {with("set_temp", 30.0), not_strings},
      {with("set_acc", nullptr), not_strings},
      {with("set_time", ""), time},
      {with("set_time", "100000"), time},
      {with("set_time", "-5"), time},
      {with("set_time", "abc"), format},
      {with("set_time", "+60"), format},
      {with("set_time", " 60"), format},
      {with("set_speed", ""), speed},
      {with("set_speed", "01500"), speed},
      {with("set_speed", "19"), speed},
      {with("set_speed", "3001"), speed},
      {with("set_speed", "5x"), format},
      {with("set_acc", ""), acc},
      {with("set_acc", "002"), acc},
      {with("set_acc", "0"), acc},
      {with("set_acc", "11"), acc},
      {with("set_acc", "a"), format},
      {with("set_temp", ""), temp_length},
      {with("set_temp", "-10.00"), temp_length},
      {with("set_temp", "99.1"), temp_range},
      {with("set_temp", "-10.1"), temp_range},
      {with("set_temp", "abc"), format},
      {with("set_temp", "1e1"), format},
      {with("set_temp", "1.2.3"), format},
      {with("set_temp", "-"), format},
      {with("set_temp", ".5"), digit_before},
      {with("set_temp", "-.5"), digit_before},
      {with("set_temp", "5."), one_decimal},
      {with("set_temp", "4.25"), one_decimal},
      // Checks run in order: time before speed, speed before temperature, types before values.
      {settings("abc", "1", "02", "x"), format},
      {settings("60", "1", "0", "x"), speed},
      {nlohmann::json{
           {"set_time", "abc"}, {"set_speed", 500}, {"set_acc", "02"}, {"set_temp", "30"}},
       not_strings},
      // A lacking feature's values are not checked at all.
      {with("set_speed", "x"), "", {.can_shake = false}},
      {with("set_temp", ".5"), "", {.can_heat = false}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the dumped source identifies the failing one.
    SCOPED_TRACE(c.source.dump());
    try {
      check_config_dict(c.source, c.features.can_shake, c.features.can_heat, kDefaultSetValues,
                        kLimits);
      // Reached only when nothing was thrown, which is right just for the rows with an empty
      // message.
      EXPECT_EQ(c.message, "") << "no error raised";
    } catch (const Parse_Error_ZelvoDevice_conf& e) {
      if (c.message.ends_with(": ")) {
        EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        // A message equal to the prefix would pass the check above, so the length shows that a
        // reason follows.
        EXPECT_GT(std::string(e.what()).size(), c.message.size()) << "no reason given";
      } else {
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
}

TEST(check_config_dict_test, temperature_range_message_shows_one_decimal_place) {
  // The temperature limits count tenths, so 43 has to be printed as 4.3 and 1005 as 100.5. Neither
  // is a whole degree, so a lost decimal place would show.
  const SetValueLimits limits{
      .min_speed = 0, .max_speed = 1, .min_acc = 0, .max_acc = 1, .min_temp = 43, .max_temp = 1005};
  try {
    // Speed and acceleration stand exactly on their maximum of 1 and pass, which lets the check
    // reach the temperature. "4.2" is 42 tenths, one below the minimum.
    check_config_dict(settings("60", "1", "1", "4.2"), true, true, kDefaultSetValues, limits);
    ADD_FAILURE() << "no error raised";
  } catch (const Parse_Error_ZelvoDevice_conf& e) {
    EXPECT_STREQ(e.what(), "Temp between 4.3 and 100.5");
  }
}

}  // namespace
}  // namespace zelvo::panel
