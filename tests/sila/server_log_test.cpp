// The server's log set-up: the journal's stream recognised by device and inode, the journal's line
// form, the level named on the command line, the rotated file with the kernel's name and line
// format, and a file that cannot be made.
#include "sila/server_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "kernel/device/device_log.hpp"
#include "kernel/device/device_state.hpp"
#include "sila/journal_stream.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

namespace fs = std::filesystem;

// The rows are built from the device and inode of a file this test opens, so the expected text is
// right on any machine. The value must match as a whole, not merely contain the right numbers.
TEST(server_log_test, journal_stream_is_recognised_by_device_and_inode) {
  const test::TempDir dir;
  dir.write_file("stream", "");
  const int fd = ::open((dir.path() / "stream").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  const std::string device = std::to_string(status.st_dev);
  const std::string inode = std::to_string(status.st_ino);
  const std::string other_inode = std::to_string(status.st_ino + 1);
  struct Row {
    std::string value;
    bool journal;
  };
  // With device 42 and inode 7, only "42:7" is accepted; "42:8", "142:7", "42", "42:", "42:7:", "
  // 42:7" and the empty text are refused.
  for (const Row& row : {Row{device + ":" + inode, true}, Row{device + ":" + other_inode, false},
                         Row{"1" + device + ":" + inode, false}, Row{device, false},
                         Row{device + ":", false}, Row{device + ":" + inode + ":", false},
                         Row{" " + device + ":" + inode, false}, Row{"", false}}) {
    EXPECT_EQ(is_journal_stream(row.value, fd), row.journal) << "'" << row.value << "'";
  }
  ::close(fd);
  // The value still matches the file, but the number no longer names an open descriptor, so the
  // answer must be false. Nothing may be opened between the close and this call, or the number
  // could be in use again.
  EXPECT_FALSE(is_journal_stream(device + ":" + inode, fd)) << "a closed descriptor";
}

TEST(server_log_test, journal_lines_carry_the_priority_and_no_time_stamp) {
  const auto formatter = make_journal_formatter();
  struct Row {
    spdlog::level::level_enum level;
    std::string message;
    std::string expected;
  };
  // A message of several lines gets the priority prefix on each line and the level letter on the
  // first alone. An empty line keeps its prefix, and a newline at the end of the message yields a
  // last line holding nothing but the prefix.
  for (const Row& row :
       {Row{spdlog::level::debug, "hello", "<7>[D] hello\n"},
        Row{spdlog::level::info, "hello", "<6>[I] hello\n"},
        Row{spdlog::level::warn, "hello", "<4>[W] hello\n"},
        Row{spdlog::level::err, "hello", "<3>[E] hello\n"},
        Row{spdlog::level::err, "one\ntwo\n\nfour", "<3>[E] one\n<3>two\n<3>\n<3>four\n"},
        Row{spdlog::level::warn, "ends in a newline\n", "<4>[W] ends in a newline\n<4>\n"}}) {
    const spdlog::details::log_msg message(spdlog::source_loc{}, "server", row.level, row.message);
    spdlog::memory_buf_t out;
    formatter->format(message, out);
    EXPECT_EQ(std::string(out.data(), out.size()), row.expected);
  }
}

TEST(server_log_test, levels_are_named_as_on_the_command_line) {
  EXPECT_EQ(log_level_named("debug"), kernel::LogLevel::debug);
  EXPECT_EQ(log_level_named("info"), kernel::LogLevel::info);
  EXPECT_EQ(log_level_named("warning"), kernel::LogLevel::warning);
  EXPECT_EQ(log_level_named("error"), kernel::LogLevel::error);
  // Names match exactly: a short form, another case, a single letter or an empty name gives no
  // value rather than a default.
  for (const char* name : {"", "warn", "Info", "d", "trace"}) {
    EXPECT_FALSE(log_level_named(name).has_value()) << name;
  }
}

// Runs a test in a fresh working directory, its standard error captured, and puts the default
// logger back afterwards.
class server_log_file_test : public ::testing::Test {
 protected:
  // Capturing starts before the test body sets up its log, so messages written during the set-up
  // are captured too.
  server_log_file_test() : previous_(spdlog::default_logger()), working_(dir_.path()) {
    testing::internal::CaptureStderr();
  }
  // GoogleTest allows one capture of standard error at a time, so a test that never took the text
  // must have its capture ended here. The flag prevents ending it twice.
  ~server_log_file_test() override {
    spdlog::set_default_logger(previous_);
    if (!stderr_taken_) testing::internal::GetCapturedStderr();
  }
  // Ends the capture as well as returning its text, so a test may call it once, after the last
  // line it wants to see.
  std::string standard_error() {
    stderr_taken_ = true;
    return testing::internal::GetCapturedStderr();
  }
  // The files in log/, by name.
  static std::vector<fs::path> log_files() {
    std::vector<fs::path> files;
    // The relative folder resolves inside the temporary directory because working_ has changed to
    // it. The iterator throws if the folder does not exist, and gives entries in no set order,
    // hence the sort.
    for (const auto& entry : fs::directory_iterator("log")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  std::shared_ptr<spdlog::logger> previous_;
  // Must stay declared before working_, which is built from its path and is destroyed first.
  test::TempDir dir_;
  test::WorkingDirectory working_;
  bool stderr_taken_ = false;
};

TEST_F(server_log_file_test, kernel_lines_below_the_level_reach_neither_file_nor_standard_error) {
  set_up_server_log({.level = kernel::LogLevel::info, .file = true}, nullptr);
  const kernel::DeviceState state(std::nullopt, "412");
  kernel::DeviceLog kernel_log(state);
  kernel_log.use_process_log();
  kernel_log.write("an exchange on the line", "d");
  kernel_log.write("a run started", "i");
  const std::string errors = standard_error();
  ASSERT_EQ(log_files().size(), 1U);
  const std::string file = test::read_file(log_files().front());
  for (const std::string& text : {file, errors}) {
    EXPECT_NE(text.find("[I] [ZELVODEVICE] [412] a run started\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("an exchange on the line"), std::string::npos) << text;
    // The set-up logs the file's name itself, so a log file holds a line before the kernel writes
    // any.
    EXPECT_NE(text.find("[I] [SILA] Log file log/device_kernel_"), std::string::npos) << text;
  }
}

TEST_F(server_log_file_test, file_is_rotated_at_its_size_and_keeps_the_given_number) {
  constexpr std::size_t size = 1000;
  set_up_server_log(
      {.level = kernel::LogLevel::debug, .file = true, .file_size = size, .rotated_files = 2},
      nullptr);
  // Each line takes 72 bytes with its time, level and newline, so a file of 1000 holds at most 13.
  // Three files keep at most 39 of the 200 lines, which forces old files to be deleted.
  for (int i = 0; i < 200; ++i) spdlog::debug("line {:03} of the test, some forty bytes long", i);
  standard_error();

  const auto files = log_files();
  ASSERT_EQ(files.size(), 3U);
  const std::regex name(R"(device_kernel_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(\.[12])?\.log)");
  // The group with the number is optional because the set-up's own message has none; parts[2] is
  // then unmatched and the line is not counted.
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \[[DI]\] (line (\d{3}) )?.*)");
  // device_kernel_<time>.1.log, .2.log and .log sort in that order; .2 is the oldest.
  const std::vector<fs::path> oldest_first{files[1], files[0], files[2]};
  std::vector<int> numbers;
  for (const fs::path& file : oldest_first) {
    EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << file;
    EXPECT_LE(fs::file_size(file), size) << file;
    std::istringstream text(test::read_file(file));
    for (std::string each; std::getline(text, each);) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(each, parts, line)) << each;
      if (parts[2].matched) numbers.push_back(std::stoi(parts[2]));
    }
  }
  ASSERT_FALSE(numbers.empty());
  // Consecutive numbers across the file boundaries show that rotation neither drops nor repeats a
  // line.
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_GT(numbers.front(), 0) << "files beyond the two rotated ones are deleted";
  EXPECT_EQ(numbers.back(), 199) << "the newest line is in the file being written";
}

TEST_F(server_log_file_test, no_file_no_folder) {
  set_up_server_log({}, nullptr);
  spdlog::info("on standard error only");
  EXPECT_NE(standard_error().find("[I] on standard error only\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("log"));
}

TEST_F(server_log_file_test, file_that_cannot_be_made_is_refused_after_standard_error_is_set_up) {
  // A regular file with the folder's name stops the folder from being created.
  dir_.write_file("log", "a file where the folder should be");
  try {
    set_up_server_log({.file = true}, nullptr);
    ADD_FAILURE() << "set up a file in a file";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot write the log file in "), std::string::npos)
        << error.what();
  }
  // The exception left the new default logger in place, so a caller can still report the failure
  // through it.
  spdlog::warn("still logged");
  EXPECT_NE(standard_error().find("[W] still logged\n"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::sila
