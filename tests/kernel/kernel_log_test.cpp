// The kernel log: line format with the 12-hour clock, generated file names, the tag, the level
// filter, the directory measure and its two warnings, and failure to create the log.
#include "kernel/kernel_log.hpp"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "kernel/device_kernel.hpp"
#include "kernel_assertions.hpp"
#include "log_capture.hpp"
#include "support/log_format.hpp"

namespace zelvo::kernel {
namespace {

namespace fs = std::filesystem;

// Checks the kernel log at three depths: the line formatter alone, a DeviceLog opened by hand, and
// a whole ZelvoDevice built with log options. The fixture moves each test into a temporary folder,
// so relative paths such as logs/kernel land there and are read back as text. The default spdlog
// logger is state shared by the whole process: opening a log file replaces it, and TearDown swaps
// in an empty one before the folder is deleted. The helper below builds moments of one fixed day
// from local calendar fields, so the expected texts do not depend on the machine's time zone.
std::chrono::system_clock::time_point local_time(int hour, int minute, int second, int millis) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime decide whether daylight saving time applies; a fixed 0 or 1 could
  // shift the hour.
  local.tm_isdst = -1;
  // time_t is taken in whole seconds here, so the milliseconds are added after the conversion.
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
         std::chrono::milliseconds{millis};
}

// Gives an empty string when the file cannot be opened, so a missing log shows up as a failed
// search in the calling test.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs each test in a fresh working directory and puts the default logger back afterwards.
class kernel_log_test : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zelvo_log_test_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The logger without sinks replaces one that may still write into dir_. The working directory
    // is then left before it is deleted.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path previous_;
};

TEST_F(kernel_log_test, line_format_uses_the_12_hour_clock_and_level_letters) {
  const auto formatter = support::make_log_formatter();
  struct Row {
    spdlog::level::level_enum level;
    int hour;
    std::string expected;
  };
  // The hours cover the edges of the 12-hour clock: 0 and 12 both print as 12, and 14 prints as
  // 02. No AM or PM mark is expected, so midnight and noon look alike in a line.
  for (const Row& row : {Row{spdlog::level::debug, 14, "2026/12/15 02:05:09.007 [D] hello\n"},
                         Row{spdlog::level::info, 0, "2026/12/15 12:05:09.007 [I] hello\n"},
                         Row{spdlog::level::info, 1, "2026/12/15 01:05:09.007 [I] hello\n"},
                         Row{spdlog::level::warn, 12, "2026/12/15 12:05:09.007 [W] hello\n"},
                         Row{spdlog::level::err, 9, "2026/12/15 09:05:09.007 [E] hello\n"}}) {
    spdlog::details::log_msg message(spdlog::source_loc{}, "k", row.level, "hello");
    // The constructor stamps the message with the current time; the fixed time has to overwrite it
    // before formatting.
    message.time = local_time(row.hour, 5, 9, 7);
    spdlog::memory_buf_t out;
    formatter->format(message, out);
    // The buffer is not NUL-terminated, so its length is passed along.
    EXPECT_EQ(std::string(out.data(), out.size()), row.expected);
  }
}

TEST_F(kernel_log_test, generated_file_name_uses_the_24_hour_clock) {
  // Hour 14, which a log line shows as 02, stays 14 in the name, so morning and afternoon files
  // stay distinct.
  EXPECT_EQ(generated_log_file_name(local_time(14, 5, 9, 0)),
            "device_kernel_2026-12-15_14-05-09.log");
}

TEST_F(kernel_log_test, no_log_file_no_directory) {
  ZelvoDevice device;
  const DeviceState state(std::nullopt, std::nullopt);
  const DeviceLog log(state);
  log.write("nothing", "e");
  EXPECT_FALSE(fs::exists("log"));
}

TEST_F(kernel_log_test, device_log_replaces_the_process_log_and_tags_kernel_lines) {
  // The spaces around the serial number must be gone from the tag, while its leading zeros stay: "
  // 0042 " becomes [0042].
  const DeviceState state(std::nullopt, " 0042 ");
  DeviceLog log(state);
  log.open("logs/kernel", LogLevel::info, "k.log");
  // Two of these three lines must not arrive: "d" lies below the info level, and "x" names no
  // known level.
  log.write("a debug line", "d");
  log.write("an error line", "e");
  log.write("an unknown level", "x");
  spdlog::info("a line of the embedding program");
  // The log is still open at this point, so the lines are found only if they have already been
  // flushed.
  const std::string text = read_file("logs/kernel/k.log");
  EXPECT_NE(text.find("[I] File size in path: "), std::string::npos) << text;
  EXPECT_NE(text.find("[E] [ZELVODEVICE] [0042] an error line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[I] a line of the embedding program\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("a debug line"), std::string::npos);
  EXPECT_EQ(text.find("unknown level"), std::string::npos);
}

TEST_F(kernel_log_test, record_with_a_log_file_writes_its_first_line_tagged) {
  ZelvoDevice device({.serial_number = " 0042 ",
                      .create_log_file = true,
                      .path_to_log_dir = "logs/kernel",
                      .log_file_name = "k.log",
                      .log_level = LogLevel::info});
  const std::string text = read_file("logs/kernel/k.log");
  EXPECT_NE(text.find("[I] [ZELVODEVICE] [0042] ZELVODEVICE.connect; Log file created\n"),
            std::string::npos)
      << text;
}

TEST_F(kernel_log_test, default_directory_and_generated_name) {
  ZelvoDevice device({.create_log_file = true});
  spdlog::debug("first");
  ASSERT_TRUE(fs::is_directory("log"));
  const auto entry = *fs::directory_iterator("log");
  // rfind with position 0 tests for a prefix, because the match may start nowhere else. The rest
  // of the name holds the current time and cannot be fixed here.
  EXPECT_EQ(entry.path().filename().string().rfind("device_kernel_", 0), 0U);
  EXPECT_EQ(entry.path().extension(), ".log");
  const std::string text = read_file(entry.path());
  EXPECT_NE(text.find("[I] [ZELVODEVICE] ZELVODEVICE.connect; Log file created\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[D] first\n"), std::string::npos) << "debug is the default level";
}

TEST_F(kernel_log_test, record_in_the_process_log_makes_no_file_and_writes_there) {
  const test::LogCapture capture;
  ZelvoDevice device({.serial_number = "412",
                      .create_log_file = true,
                      .log_to_process_log = true,
                      .is_simulating = true});
  device.exec_cmd("getSerial");
  // log_to_process_log wins over create_log_file: both are set, yet no directory appears.
  EXPECT_FALSE(fs::exists("log"));
  const auto lines = capture.lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "[D] [ZELVODEVICE] [412] EXEC_CMD - getSerial - START"),
      lines.end())
      << testing::PrintToString(lines);
}

TEST_F(kernel_log_test, log_that_cannot_be_created_raises_50015) {
  // The temporary stream closes at the end of the statement. With a regular file named blocker,
  // the directory blocker/log cannot be created.
  std::ofstream("blocker") << "a file where the directory should be";
  EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError,
                      ZelvoDevice({.create_log_file = true, .path_to_log_dir = "blocker/log"}),
                      "50015");
}

TEST_F(kernel_log_test, directory_measure_counts_files_at_any_depth) {
  fs::create_directories("m/sub/deeper");
  std::ofstream("m/a") << "x";
  fs::resize_file("m/a", 1024 * 1024 + 900 * 1024);  // 1.9 MB counts as 1
  std::ofstream("m/sub/deeper/b") << "y";
  // Both files together hold 1,970,177 bytes, which rounds down to 1 MB. The count is 2 because
  // the directories sub and deeper are not files.
  EXPECT_EQ(get_dir_size_file_count("m"), (std::pair<std::uintmax_t, std::uintmax_t>{1, 2}));
  try {
    get_dir_size_file_count("missing");
    ADD_FAILURE() << "no failure for a missing path";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Given path: missing does not exist.", 0), 0U);
  }
}

// Fills `dir` with `files` files (the log file makes one more) holding `megabytes` MB.
void fill_log_dir(const fs::path& dir, int files, std::uintmax_t megabytes) {
  fs::create_directories(dir);
  for (int i = 0; i < files; ++i) std::ofstream(dir / ("old" + std::to_string(i) + ".log"));
  fs::resize_file(dir / "old0.log", megabytes * 1024 * 1024);  // sparse: no real disk use
}

TEST_F(kernel_log_test, directory_warnings_are_strict) {
  struct Row {
    int files_before;
    std::uintmax_t megabytes;
    bool size_line;
    bool count_line;
  };
  int round = 0;
  // The new now.log counts too: 999 old files make exactly 1000 and bring no warning, while 1000
  // make 1001 and do. In the same way 500 MB is silent and 501 MB is reported.
  for (const Row& row : {Row{999, 500, false, false}, Row{1000, 501, true, true},
                         Row{999, 501, true, false}, Row{1000, 500, false, true}}) {
    // A directory for each round keeps the files of earlier rows out of the measure.
    const std::string dir = "round" + std::to_string(round++);
    fill_log_dir(dir, row.files_before, row.megabytes);
    ZelvoDevice device(
        {.create_log_file = true, .path_to_log_dir = dir, .log_file_name = "now.log"});
    const std::string text = read_file(fs::path(dir) / "now.log");
    EXPECT_EQ(text.find("[E] Log file directory size > 500 MB. Size is: " +
                        std::to_string(row.megabytes) + " MB\n") != std::string::npos,
              row.size_line)
        << text;
    EXPECT_EQ(text.find("[E] More than 1000 log files in log directory.\n") != std::string::npos,
              row.count_line)
        << text;
  }
}

}  // namespace
}  // namespace zelvo::kernel
