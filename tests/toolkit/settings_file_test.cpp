// Reading and writing the settings file on a real file system.
#include "toolkit/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Members = std::map<std::string, std::string>;

// The map sorts its keys, so a written file starts with set_acc and not with set_time.
const Members kDefaults = {
    {"set_time", "60"}, {"set_speed", "500"}, {"set_acc", "02"}, {"set_temp", "30.0"}};

class settings_file_test : public testing::Test {
 protected:
  void SetUp() override {
    std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test contains a slash, as in
    // "keeps_links_modes_and_permissions/new_file", which would otherwise become a nested folder.
    std::replace(test_name.begin(), test_name.end(), '/', '_');
    // The process id keeps test processes that run at the same time apart.
    dir_ = fs::temp_directory_path() /
           ("zelvo_settings_" + std::to_string(::getpid()) + "_" + test_name);
    // Clears what an earlier run with the same process id and test name may have left, because
    // some tests count the files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void put(const std::string& file, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before the code under test opens it.
    std::ofstream(file, std::ios::binary) << content;
  }
  static std::string content_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Counts direct entries of any kind, including folders and symbolic links; tests use it to
  // notice temporary files left behind.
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

TEST_F(settings_file_test, writes_the_fixed_layout_and_reads_it_back) {
  const std::string file = path("varoncontrol.cfg");
  // An error code converts to true when it holds an error, so false means that the write
  // succeeded.
  ASSERT_FALSE(toolkit::write_config_file(file, kDefaults));
  EXPECT_EQ(content_of(file),
            "{\n"
            "    \"set_acc\": \"02\",\n"
            "    \"set_speed\": \"500\",\n"
            "    \"set_temp\": \"30.0\",\n"
            "    \"set_time\": \"60\"\n"
            "}");
  // The expected object holds strings throughout, so "02" must come back as text and not as the
  // number 2.
  EXPECT_EQ(toolkit::read_config_file(file), nlohmann::json(kDefaults));
}

TEST_F(settings_file_test, writes_only_ascii) {
  const std::string file = path("cfg");
  ASSERT_FALSE(toolkit::write_config_file(file, {{"set_temp", "30\xc2\xb0"}}));
  EXPECT_EQ(content_of(file), "{\n    \"set_temp\": \"30\\u00b0\"\n}");
}

TEST_F(settings_file_test, reads_line_and_block_comments) {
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

TEST_F(settings_file_test, unreadable_content_gives_the_format_message) {
  // In turn: an empty file, an object that is never closed, text that is not JSON, and a string
  // with the byte 0xff, which cannot occur in UTF-8.
  for (const std::string content :
       {"", "{\"set_time\": \"60\"", "set_time=60", "{\"a\": \"\xff\"}"}) {
    const std::string file = path("bad.cfg");
    put(file, content);
    expect_read_error(file, "Given file (" + file + ") is not in valid json format");
  }
}

TEST_F(settings_file_test, a_directory_or_missing_file_is_no_config_file) {
  // The folder exists but is no regular file, and gets the same message as a missing path.
  expect_read_error(dir_.string(), "No config file at given path: " + dir_.string());
  expect_read_error(path("absent.cfg"), "No config file at given path: " + path("absent.cfg"));
}

TEST_F(settings_file_test, a_file_that_cannot_be_opened_says_so) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const std::string file = path("locked.cfg");
  put(file, "{}");
  fs::permissions(file, fs::perms::none);
  expect_read_error(file, "Given file (" + file + ") cannot be opened.");
}

TEST_F(settings_file_test, write_into_a_missing_folder_returns_the_error) {
  std::error_code error = toolkit::write_config_file(path("no/such/folder/cfg"), kDefaults);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(settings_file_test, write_over_a_directory_fails_and_leaves_no_temporary_file) {
  fs::create_directory(path("taken"));
  EXPECT_TRUE(toolkit::write_config_file(path("taken"), kDefaults));
  EXPECT_TRUE(fs::is_directory(path("taken")));
  // The folder "taken" is the one entry; a second would be a leftover from the failed write.
  EXPECT_EQ(files_in_dir(), 1u);
}

// Runs as another user for its lifetime (effective ids only), so that permissions bind a test
// that runs as root. Does nothing for a test that does not run as root.
constexpr uid_t kNobody = 65534;

class UnprivilegedUser {
 public:
  // The answer is stored because the effective id is no longer 0 once the switch is made, so the
  // destructor could not find it out again.
  UnprivilegedUser() : root_(::geteuid() == 0) {
    if (root_) {
      EXPECT_EQ(::setegid(kNobody) | ::seteuid(kNobody), 0);
    }
  }
  ~UnprivilegedUser() {
    if (root_) (void)(::seteuid(0) | ::setegid(0));
  }
  // A copy would switch back to root at its own end, while the first guard was still in force.
  UnprivilegedUser(const UnprivilegedUser&) = delete;
  UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

 private:
  bool root_;
};

struct WriteCase {
  const char* name;
  const char* written;  // the path given to the writer, relative to the test's folder
  std::optional<fs::perms> old_mode{};  // the old file "target" with this mode; absent = none
  std::optional<std::string> link{};    // a symbolic link at `written` pointing here
  bool folder_read_only = false;        // the folder takes no new file
  std::errc expected = std::errc{};     // errc{} = success
};

std::string write_case_name(const testing::TestParamInfo<WriteCase>& info) {
  return info.param.name;
}

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Inherits the fixture, so each case runs in a fresh folder of its own.
class settings_write_test : public settings_file_test,
                            public testing::WithParamInterface<WriteCase> {};

// Symbolic links are written through, the mode is kept, a read-only file is respected, and a
// writable file in a read-only folder is rewritten in place; a failed write keeps the old file.
TEST_P(settings_write_test, keeps_links_modes_and_permissions) {
  const WriteCase& c = GetParam();
  const std::string old_content = "{\"set_time\": \"120\"}";
  const std::string target = path("target");
  if (c.old_mode) {
    put(target, old_content);
    fs::permissions(target, *c.old_mode);
  }
  // "absolute" is a marker and not a path: the full path of the target is known only after the
  // fixture has chosen its folder. Without an old file the link dangles.
  if (c.link) fs::create_symlink(*c.link == "absolute" ? target : *c.link, path(c.written));
  // The folder and the file belong to the unprivileged user the write runs as.
  if (::geteuid() == 0) {
    for (const std::string& owned : {dir_.string(), target}) {
      // Cases without an old file have no target yet, so there only the folder changes hands.
      if (fs::exists(owned)) {
        ASSERT_EQ(::lchown(owned.c_str(), kNobody, kNobody), 0) << owned;
      }
    }
  }
  // This comes after the file and link are made, since a read-only folder would refuse them. The
  // execute bit stays so that entries inside can still be reached.
  if (c.folder_read_only) fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const std::size_t files_before = files_in_dir();

  std::error_code error;
  {
    // The inner scope limits the other user to the write itself; the checks below run under the
    // original ids again.
    UnprivilegedUser user;
    error = toolkit::write_config_file(path(c.written), kDefaults);
  }
  // Gives write access back, which TearDown needs to delete the folder's entries.
  fs::permissions(dir_, fs::perms::owner_all);

  // One more entry is right only when there was no old file and the write succeeded: new_file goes
  // from 0 to 1, the dangling link from 1 to 2. Any other change would be a stray temporary file.
  EXPECT_EQ(files_in_dir(), files_before + (!c.old_mode && !error ? 1 : 0));
  if (c.expected != std::errc{}) {
    EXPECT_EQ(error, c.expected) << error.message();
    if (c.old_mode) {
      EXPECT_EQ(content_of(target), old_content);
    }
    return;
  }
  ASSERT_FALSE(error) << error.message();
  // Reads the target itself and not the link, which proves that the content arrived behind the
  // link.
  EXPECT_EQ(toolkit::read_config_file(target), nlohmann::json(kDefaults));
  if (c.link) {
    // is_symlink does not follow the link, so this fails if the writer replaced the link with a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(path(c.written)));
  }
  if (c.old_mode) {
    EXPECT_EQ(fs::status(target).permissions(), *c.old_mode);
  }
}

constexpr auto kReadWrite = fs::perms::owner_read | fs::perms::owner_write;
// Mode 0660. A usual umask of 022 would take group write from a newly created file, so this case
// shows whether the old mode is really carried over.
constexpr auto kShared = kReadWrite | fs::perms::group_read | fs::perms::group_write;
constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// The read-only file sits in a writable folder, where replacing it by a rename would be possible;
// the write must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, settings_write_test,
    testing::Values(
        WriteCase{.name = "new_file", .written = "target"},
        WriteCase{.name = "private_mode_kept", .written = "target", .old_mode = kReadWrite},
        WriteCase{.name = "group_mode_kept", .written = "target", .old_mode = kShared},
        WriteCase{.name = "relative_link_written_through",
                  .written = "link",
                  .old_mode = kShared,
                  .link = "target"},
        WriteCase{.name = "absolute_link_written_through",
                  .written = "link",
                  .old_mode = kReadWrite,
                  .link = "absolute"},
        WriteCase{.name = "dangling_link_creates_its_target", .written = "link", .link = "target"},
        WriteCase{.name = "read_only_file_left_alone",
                  .written = "target",
                  .old_mode = kReadOnly,
                  .expected = std::errc::permission_denied},
        WriteCase{.name = "read_only_folder_written_in_place",
                  .written = "target",
                  .old_mode = kReadWrite,
                  .folder_read_only = true},
        WriteCase{.name = "read_only_folder_and_no_file",
                  .written = "target",
                  .folder_read_only = true,
                  .expected = std::errc::permission_denied}),
    write_case_name);

// A write cut short by the file-size limit must leave the old settings as they were.
TEST_F(settings_file_test, interrupted_write_keeps_the_old_file) {
  const std::string file = path("varoncontrol.cfg");
  const std::string old_content = "{\"set_time\": \"120\"}";
  put(file, old_content);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error code that
  // can be checked.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  // The full layout of kDefaults takes 93 bytes, so 16 cut it short. Only the soft limit is
  // lowered, which lets the process raise it again afterwards.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The error is kept and checked only after limit and handler are restored, since both apply to
  // the whole process and a failed check could write output under the small limit.
  std::error_code error = toolkit::write_config_file(file, kDefaults);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, std::errc::file_too_large);
  EXPECT_EQ(content_of(file), old_content);
  EXPECT_EQ(files_in_dir(), 1u);
}

}  // namespace
}  // namespace zelvo::test
