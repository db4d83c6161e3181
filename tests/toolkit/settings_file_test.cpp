// Reading and writing the settings file on a real file system.
#include "toolkit/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Members = std::map<std::string, std::string>;

const Members kDefaults = {
    {"set_time", "60"}, {"set_speed", "500"}, {"set_acc", "02"}, {"set_temp", "30.0"}};

class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("zelvo_settings_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void put(const std::string& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }
  static std::string content_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::size_t files_in_dir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

void expect_read_error(const std::string& path, const std::string& message) {
  try {
    toolkit::read_config_file(path);
    ADD_FAILURE() << "no VEZ_TK_ReadConfigError for " << path;
  } catch (const toolkit::VEZ_TK_ReadConfigError& error) {
    EXPECT_EQ(error.what(), message);
  }
}

TEST_F(SettingsFile, writes_the_fixed_layout_and_reads_it_back) {
  const std::string file = path("varoncontrol.cfg");
  ASSERT_FALSE(toolkit::write_config_file(file, kDefaults));
  EXPECT_EQ(content_of(file),
            "{\n"
            "    \"set_acc\": \"02\",\n"
            "    \"set_speed\": \"500\",\n"
            "    \"set_temp\": \"30.0\",\n"
            "    \"set_time\": \"60\"\n"
            "}");
  EXPECT_EQ(toolkit::read_config_file(file), nlohmann::json(kDefaults));
}

TEST_F(SettingsFile, writes_only_ascii) {
  const std::string file = path("cfg");
  ASSERT_FALSE(toolkit::write_config_file(file, {{"set_temp", "30\xc2\xb0"}}));
  EXPECT_EQ(content_of(file), "{\n    \"set_temp\": \"30\\u00b0\"\n}");
}

TEST_F(SettingsFile, reads_line_and_block_comments) {
  const std::string file = path("commented.cfg");
  put(file,
      "// operator settings\n"
      "{\n"
      "    \"set_acc\": \"02\", /* acceleration */\n"
      "    // \"set_speed\": \"900\",\n"
      "    \"set_speed\": \"500\",\n"
      "    \"set_temp\": \"30.0\",\n"
      "    \"set_time\": \"60\"\n"
      "}\n");
  EXPECT_EQ(toolkit::read_config_file(file), nlohmann::json(kDefaults));
}

TEST_F(SettingsFile, unreadable_content_gives_the_format_message) {
  for (const std::string content :
       {"", "{\"set_time\": \"60\"", "set_time=60", "{\"a\": \"\xff\"}"}) {
    const std::string file = path("bad.cfg");
    put(file, content);
    expect_read_error(file, "Given file (" + file + ") is not in valid json format");
  }
}

TEST_F(SettingsFile, a_directory_or_missing_file_is_no_config_file) {
  expect_read_error(dir_.string(), "No config file at given path: " + dir_.string());
  expect_read_error(path("absent.cfg"), "No config file at given path: " + path("absent.cfg"));
}

TEST_F(SettingsFile, a_file_that_cannot_be_opened_says_so) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const std::string file = path("locked.cfg");
  put(file, "{}");
  fs::permissions(file, fs::perms::none);
  expect_read_error(file, "Given file (" + file + ") cannot be opened.");
}

TEST_F(SettingsFile, write_into_a_missing_folder_returns_the_error) {
  std::error_code error = toolkit::write_config_file(path("no/such/folder/cfg"), kDefaults);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(SettingsFile, write_over_a_directory_fails_and_leaves_no_temporary_file) {
  fs::create_directory(path("taken"));
  EXPECT_TRUE(toolkit::write_config_file(path("taken"), kDefaults));
  EXPECT_TRUE(fs::is_directory(path("taken")));
  EXPECT_EQ(files_in_dir(), 1u);
}

// A write cut short by the file-size limit must leave the old settings as they were.
TEST_F(SettingsFile, interrupted_write_keeps_the_old_file) {
  const std::string file = path("varoncontrol.cfg");
  const std::string old_content = "{\"set_time\": \"120\"}";
  put(file, old_content);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::error_code error = toolkit::write_config_file(file, kDefaults);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, std::errc::file_too_large);
  EXPECT_EQ(content_of(file), old_content);
  EXPECT_EQ(files_in_dir(), 1u);
}

}  // namespace
}  // namespace zelvo::test
