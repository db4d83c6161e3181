// Log file naming, the line format of the log file, append mode, and moving and deleting the file.
#include "support/log_setup.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "temp_dir.hpp"

namespace zelvo::support {
namespace {

// Returns the bytes unchanged, or an empty string when the file cannot be opened.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(log_file_name_test, joins_parts_with_underscores) {
  struct Case {
    std::vector<std::string> parts;
    std::string name;
  };
  // The separator goes in even where a part already ends with an underscore: "VaronControl_start_"
  // and the time give two underscores in a row.
  const Case cases[] = {
      {{"VaronControl_start_", "2024-05-01_14-03-59"},
       "VaronControl_start__2024-05-01_14-03-59.log"},
      {{"single"}, "single.log"},
      {{"a", "b", "c"}, "a_b_c.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_file_name(c.parts), c.name);
  }
}

TEST(log_file_name_test, without_parts_uses_logfile_and_local_time) {
  // The time differs from call to call, so the name is matched by its shape and not against a
  // fixed text.
  EXPECT_TRUE(std::regex_match(log_file_name({}),
                               std::regex(R"(logfile_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)")))
      << log_file_name({});
}

// Runs each test inside a fresh working directory with a "log" folder and restores the
// process-wide logger afterwards.
class log_file_test : public ::testing::Test {
 protected:
  // dir_ is declared before cwd_, so the fresh folder exists before it becomes the working
  // directory, and the relative "log" is created inside it. Destruction runs the other way round:
  // cwd_ goes before dir_.
  log_file_test() : cwd_(dir_.path()) { std::filesystem::create_directory("log"); }
  ~log_file_test() override { spdlog::set_default_logger(previous_); }

  test::TempDir dir_;
  test::WorkingDirectory cwd_;
  // Taken while the fixture is built, before a test body can install its own logger.
  std::shared_ptr<spdlog::logger> previous_ = spdlog::default_logger();
};

TEST_F(log_file_test, conf_logger_places_the_file_in_the_log_folder) {
  const LogConfig config = conf_logger(spdlog::level::info, {"run", "1"});
  EXPECT_EQ(config.file_path, std::filesystem::path("log") / "run_1.log");
  EXPECT_EQ(config.level, spdlog::level::info);
}

TEST_F(log_file_test, conf_logger_ends_the_program_when_the_file_exists) {
  // In this style the child process starts the test program anew and runs this test from its
  // beginning, so the fixture and the write below happen in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dir_.write_file("log/run_1.log", std::string_view("earlier lines\n"));
  // A death test matches its pattern against standard error only, hence the dup2 in the child. The
  // expected exit code is 0, although the program stops because of the existing file.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the message goes to standard output
        conf_logger(spdlog::level::info, {"run", "1"});
      },
      ::testing::ExitedWithCode(0),
      "Log file: log/run_1\\.log already existed\\. Please copy/delete file\\.\n$");
  EXPECT_EQ(read_file("log/run_1.log"), "earlier lines\n");
}

TEST_F(log_file_test, applied_config_appends_formatted_lines_at_its_level) {
  dir_.write_file("log/run.log", std::string_view("earlier lines\n"));
  apply_log_config({.file_path = "log/run.log", .level = spdlog::level::info});
  spdlog::debug("below the level");
  spdlog::info("START PROGRAMM");
  spdlog::warn("careful");

  // The file is read while the logger is still installed and without a flush here, so the test
  // also needs each line to reach the file as soon as it is logged.
  std::istringstream lines(read_file("log/run.log"));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "earlier lines");
  // The hour runs from 01 to 12 and has no AM or PM mark. The pattern ends with the space before
  // the level.
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} (0[1-9]|1[0-2]):[0-5]\d:[0-5]\d\.\d{3} )";
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(stamp + R"(\[I\] START PROGRAMM)"))) << line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(stamp + R"(\[W\] careful)"))) << line;
  // No fourth line may follow: the debug message lies below the info level and must not be in the
  // file.
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// spdlog's own 12-hour flag writes the hour after midnight as "00".
TEST_F(log_file_test, applied_config_writes_midnight_and_noon_as_12) {
  apply_log_config({.file_path = "log/clock.log", .level = spdlog::level::info});
  // The test writes to the sink directly because a message sent through the logger would carry the
  // current time.
  auto& file = *spdlog::default_logger()->sinks().front();
  // 0 and 12 must both print as 12, and 13 as 01. Without an AM or PM mark, midnight and noon give
  // the same text.
  for (const int hour : {0, 12, 13}) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 15;
    local.tm_hour = hour;
    local.tm_min = 5;
    local.tm_sec = 9;
    // -1 lets mktime work out whether daylight saving time applies, so the local hour stays the
    // one set above.
    local.tm_isdst = -1;
    spdlog::details::log_msg message(spdlog::source_loc{}, "", spdlog::level::info, "tick");
    message.time = std::chrono::system_clock::from_time_t(std::mktime(&local));
    file.log(message);
  }
  // The messages bypassed the logger and any flushing it does, so the sink is flushed by hand
  // before the file is read.
  file.flush();
  EXPECT_EQ(read_file("log/clock.log"),
            "2026/12/15 12:05:09.000 [I] tick\n"
            "2026/12/15 12:05:09.000 [I] tick\n"
            "2026/12/15 01:05:09.000 [I] tick\n");
}

TEST_F(log_file_test, change_logger_file_moves_the_log_and_records_the_move) {
  const LogConfig first = conf_logger(spdlog::level::info, {"first"});
  apply_log_config(first);
  spdlog::info("before the move");

  // The returned config names the new file; `first` still holds the old path, which the check
  // below uses to see that the old file is gone.
  const LogConfig second = change_logger_file(*spdlog::default_logger(), first, {"second"});
  spdlog::info("after the move");

  EXPECT_EQ(second.file_path, std::filesystem::path("log") / "second.log");
  EXPECT_FALSE(std::filesystem::exists(first.file_path));
  const std::string content = read_file(second.file_path);
  const auto before = content.find("[I] before the move\n");
  const auto moved =
      content.find("[I] Changed log file name from: log/first.log to: log/second.log\n");
  const auto after = content.find("[I] after the move\n");
  // These must stop the test on failure: npos is the largest size_t, so a missing last line would
  // still pass the "moved < after" comparison below.
  ASSERT_NE(before, std::string::npos) << content;
  ASSERT_NE(moved, std::string::npos) << content;
  ASSERT_NE(after, std::string::npos) << content;
  EXPECT_LT(before, moved);
  EXPECT_LT(moved, after);
}

TEST_F(log_file_test, del_logger_file_closes_the_output_and_deletes_the_file) {
  const LogConfig config = conf_logger(spdlog::level::info, {"gone"});
  apply_log_config(config);
  spdlog::info("a line");
  // This shared pointer keeps the logger at hand, so its sinks can be checked after the call and
  // the same logger used for the second deletion.
  auto log = spdlog::default_logger();

  del_logger_file(*log, config);
  EXPECT_FALSE(std::filesystem::exists(config.file_path));
  EXPECT_TRUE(log->sinks().empty());

  // A log without outputs is no error; the file goes all the same.
  dir_.write_file(config.file_path, std::string_view("left over\n"));
  EXPECT_NO_THROW(del_logger_file(*log, config));
  EXPECT_FALSE(std::filesystem::exists(config.file_path));
}

}  // namespace
}  // namespace zelvo::support
