// Which navigation a key with its X11 modifier state stands for.
#include "panel/keyboard_navigation.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "key_state.hpp"

namespace zelvo::panel {
namespace {

// One key press and the navigation it must give: between digits, between set values, or none.
struct ModifierCase {
  const char* keysym;
  unsigned long state;
  KeyNavigation expected;
};

// "Left_state_0x14" and the like: the key and its modifier bits.
std::string modifier_case_name(const ::testing::TestParamInfo<ModifierCase>& row) {
  // The state is part of the name because keys repeat in the table and googletest needs unique
  // names. Right with Control, Num Lock and Caps Lock is 0x4 + 0x10 + 0x2, so it becomes
  // "Right_state_0x16".
  char state[16];
  std::snprintf(state, sizeof state, "0x%lx", row.param.state);
  return std::string(row.param.keysym) + "_state_" + state;
}

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const ModifierCase& c, std::ostream* os) {
  *os << c.keysym << " with state " << c.state;
}

class key_navigation_test : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(key_navigation_test, tells_the_three_cases_apart) {
  EXPECT_EQ(key_navigation(GetParam().keysym, GetParam().state), GetParam().expected)
      << GetParam().keysym << " state " << GetParam().state;
}

// Num Lock, Caps Lock and a held mouse button must not change the result, since X11 reports them
// in the same state word. Control turns the arrows to the set values but leaves Return without a
// meaning. Shift or Alt cancels an arrow, even together with Control, while Tab moves between
// digits whatever Control and Shift say.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, key_navigation_test,
    ::testing::Values(ModifierCase{"Left", 0, KeyNavigation::digits},
                      ModifierCase{"Right", kNumLock, KeyNavigation::digits},
                      ModifierCase{"Return", kCapsLock | kNumLock, KeyNavigation::digits},
                      ModifierCase{"Right", kButton1, KeyNavigation::digits},
                      ModifierCase{"Left", kControl, KeyNavigation::set_values},
                      ModifierCase{"Right", kControl | kNumLock | kCapsLock,
                                   KeyNavigation::set_values},
                      ModifierCase{"Return", kControl, KeyNavigation::none},
                      ModifierCase{"Left", kShift, KeyNavigation::none},
                      ModifierCase{"Right", kAlt, KeyNavigation::none},
                      ModifierCase{"Left", kControl | kShift, KeyNavigation::none},
                      ModifierCase{"Tab", kControl | kShift, KeyNavigation::digits},
                      ModifierCase{"Tab", 0, KeyNavigation::digits}),
    modifier_case_name);

}  // namespace
}  // namespace zelvo::panel
