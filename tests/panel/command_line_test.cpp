// The command-line scan: values, defaults, the switch rules, the printed texts and the exit.
#include "panel/command_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace zelvo::panel {
namespace {

// Expected outputs are built as one of these blocks followed by the usage text, and compared
// character by character.
const std::string kUnknownBlock =
    "\n\n****************************\nERROR: Unknown parameter\n****************************\n";
const std::string kSizeBlock =
    "\n\n*******************************************\nERROR: Size value need to be 0, 1 or "
    "2\n*******************************************\n";

// The list holds no program name, so an empty one means that no switch was given.
std::variant<Arguments, EarlyExit> read(std::vector<std::string> args) {
  return read_command_line(args);
}

// A port is put in lower case when digits follow "com", so COMPORT stays as it is. The first of
// two equal switches wins, even if its value is 0. A value switch takes the next word whatever it
// looks like: "-c", "-l" names a file "-l" and leaves logging off.
TEST(command_line_test, settings_from_switches) {
  struct Case {
    std::vector<std::string> args;
    Arguments expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-p", "COM7"}, {.com_port = "com7"}},
      {{"--comPort", "Com12"}, {.com_port = "com12"}},
      {{"-p", "/dev/ttyUSB0"}, {.com_port = "/dev/ttyUSB0"}},
      {{"-p", "COMPORT"}, {.com_port = "COMPORT"}},
      {{"-p", "com3", "-p", "com5"}, {.com_port = "com3"}},
      {{"-sn", "06258"}, {.serial_number = "06258"}},
      {{"--serial", "6258"}, {.serial_number = "6258"}},
      {{"-c", "cfg/cfg.json"}, {.cfg_file_name = "cfg/cfg.json"}},
      {{"--cfgFileName", ""}, {.cfg_file_name = ""}},
      {{"-c", "-l"}, {.cfg_file_name = "-l"}},
      {{"-l", "-s", "2"}, {.logging = true, .size = 2}},
      {{"--logging", "--size", "0"}, {.logging = true, .size = 0}},
      {{"-s", "0", "-s", "2"}, {.size = 0}},
      {{"-s", "1"}, {.size = 1}},
      {{"-p", "com3", "-sn", "77", "-c", "x.cfg", "-l", "-s", "2"},
       {.com_port = "com3",
        .serial_number = "77",
        .cfg_file_name = "x.cfg",
        .logging = true,
        .size = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto outcome = read(c.args);
    // The streamed text is evaluated only when the check fails, and then the variant does hold an
    // EarlyExit to read.
    ASSERT_TRUE(std::holds_alternative<Arguments>(outcome)) << std::get<EarlyExit>(outcome).output;
    EXPECT_EQ(std::get<Arguments>(outcome), c.expected);
  }
}

// The scan stops at the first word that ends the program: "--help", "-x" gives the plain usage
// text, while "-x", "-h" gives the error block first. The size is compared as text, so "01" is
// refused although its number is 1. Switches are case-sensitive.
TEST(command_line_test, texts_that_end_the_program) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const std::string usage = usage_text();
  const Case cases[] = {
      {{"-h"}, usage},
      {{"--help", "-x"}, usage},
      {{"-l", "-h", "-s", "7"}, usage},
      {{"-s", "3"}, kSizeBlock + usage},
      {{"--size", "01"}, kSizeBlock + usage},
      {{"-s", ""}, kSizeBlock + usage},
      {{"-x"}, kUnknownBlock + usage},
      {{"-p", "com3", "com4"}, kUnknownBlock + usage},
      {{""}, kUnknownBlock + usage},
      {{"-P", "com3"}, kUnknownBlock + usage},
      {{"-x", "-h"}, kUnknownBlock + usage},
      {{"-s", "9", "-x"}, kSizeBlock + usage},
      // A value switch standing last has no value to take.
      {{"-p"}, kUnknownBlock + usage},
      {{"-l", "-s"}, kUnknownBlock + usage},
      {{"-p", "com3", "-p"}, kUnknownBlock + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto outcome = read(c.args);
    // An ASSERT leaves the test here, as std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(outcome));
    EXPECT_EQ(std::get<EarlyExit>(outcome).output, c.output);
  }
}

TEST(command_line_test, usage_text_lines) {
  const std::string text = usage_text();
  EXPECT_TRUE(
      text.starts_with("\n\nVaronControl.exe\n\n\tStart VaronControl with the first device "
                       "that is found,\n\tuse default configuration\n"));
  for (const char* line : {
           "\nOptions:\n\n",
           "\n\t-h\t\t\tPrint help\n\t-p [comport]\t\tUse given com port\n",
           "\n\t-l \t\t\tEnable logging\n",
           "\n\t\t\t\t0 = 706x156 | 1 = 1059x234 | 2 = 2118x468 \n\n\n",
           "\tVaronControl.exe -p com5 -c cfg\\cfg.json\n\n",
           "com port 3\n\t\t and write a log file.\n\n\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(text.ends_with("serial number 6258\n\t\tand set size of GUI to 2118x468\n\n\n"));
  // The long switches are accepted by the scan but not named in the usage text.
  EXPECT_EQ(text.find("--"), std::string::npos);
}

TEST(command_line_test, getArgs_prints_and_exits_with_status_zero) {
  // In this style the child process runs the test binary anew up to the EXPECT_EXIT statement
  // instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::string> args{"-s", "3"};
  // EXPECT_EXIT matches its pattern against standard error only, so the child first points
  // standard output there. The redirection does not reach the parent process.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        getArgs(args);
      },
      ::testing::ExitedWithCode(0),
      "ERROR: Size value need to be 0, 1 or 2\n\\*+\n\n\nVaronControl");
  const std::vector<std::string> fine{"-l"};
  // When nothing ends the program, getArgs returns the settings, so this call can run in the test
  // process itself.
  EXPECT_EQ(getArgs(fine), (Arguments{.logging = true}));
}

}  // namespace
}  // namespace zelvo::panel
