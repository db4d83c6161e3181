// The start log's folder checks: the warning lines at and above the limits, and a folder that
// cannot be created.
#include "panel/start_log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "temp_dir.hpp"

namespace zelvo::panel {
namespace {

struct FolderCase {
  std::uintmax_t size_mb;
  std::size_t files;
  std::string warning;
};

TEST(start_log_test, warns_only_above_the_limits_size_line_first) {
  const FolderCase cases[] = {
      {500, 1000, ""},
      {501, 1000, "\n\t- Log file directory size > 500 MB. Size is: 501 MB"},
      {500, 1001, "\n\t- More than 1000 log files in log directory."},
      {501, 1001,
       "\n\t- Log file directory size > 500 MB. Size is: 501 MB"
       "\n\t- More than 1000 log files in log directory."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_folder_warning(c.size_mb, c.files), c.warning) << c.size_mb << " " << c.files;
  }
}

TEST(start_log_test, uncreatable_folder_gives_the_splash_warning_and_no_log) {
  test::TempDir dir;
  const auto folder = dir.path() / "missing-parent" / "log";
  const StartLogResult result = set_up_start_log(folder);
  EXPECT_FALSE(result.logger);
  EXPECT_EQ(result.splash_warning, "No log file created: " + folder.string());
}

// The log file is made in "log" below the working directory. Every name of the coming seconds is
// a link into a folder that does not exist, so no file can be made there, even by root.
TEST(start_log_test, folder_where_no_file_can_be_made_gives_the_splash_warning_and_no_log) {
  test::TempDir dir;
  const auto folder = dir.path() / "log";
  std::filesystem::create_directory(folder);
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 30; ++t) {
    std::filesystem::create_symlink(
        dir.path() / "missing" / "target",
        folder / fmt::format("VaronControl_start__{:%Y-%m-%d_%H-%M-%S}.log", fmt::localtime(t)));
  }
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const StartLogResult result = set_up_start_log(folder);
  std::filesystem::current_path(previous);
  EXPECT_FALSE(result.logger);
  EXPECT_TRUE(result.splash_warning.starts_with("No log file created: ")) << result.splash_warning;
}

}  // namespace
}  // namespace zelvo::panel
