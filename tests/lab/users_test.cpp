// The users file: what add_user writes, what verify accepts, and the files read() refuses.
#include "lab/users.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "temp_dir.hpp"

namespace zelvo::lab {
namespace {

namespace fs = std::filesystem;

// Follows the users file through its whole life in a temporary folder: add_user writes it,
// Users::read parses it into a Users object, and verify checks a name and password against that.
// The two hash functions beneath are also tested directly. Refusals are read from the
// UsersFileError, whose text must name the file and, for a malformed line, its number. The hashes
// are slow by design, which the timing test uses to tell whether one was computed at all.
TEST(users_test, added_users_log_in_with_their_password_only) {
  const test::TempDir dir;
  const fs::path file = dir.path() / "users";
  add_user(file, "anna", "first secret");
  add_user(file, "ben.k_2-x", "other");
  add_user(file, "anna", "second secret");  // replaces her line

  const std::string content = test::read_file(file);
  // Her line was written again after ben's was added and yet comes first, so it is replaced in
  // place and not appended.
  EXPECT_EQ(content.rfind("anna:scrypt$32768$8$1$", 0), 0u) << content;
  EXPECT_NE(content.find("\nben.k_2-x:scrypt$"), std::string::npos) << content;
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2) << content;
  // Both of her passwords contain this word, so one search covers the old and the new one.
  EXPECT_EQ(content.find("secret"), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const Users users = Users::read(file);
  EXPECT_TRUE(users.verify("anna", "second secret"));
  EXPECT_FALSE(users.verify("anna", "first secret"));
  // One letter short: a correct beginning of the password must not do.
  EXPECT_FALSE(users.verify("anna", "second secre"));
  EXPECT_TRUE(users.verify("ben.k_2-x", "other"));
  EXPECT_FALSE(users.verify("ben.k_2-x", "second secret"));
  EXPECT_FALSE(users.verify("nobody", "other"));
  EXPECT_FALSE(users.verify("nobody", ""));
}

// An unknown name is checked against a stand-in hash, so that its answer is not quicker than
// a wrong password's. The fastest of a few tries each, a quarter for slack: what must not happen
// is an answer without any hash, a thousandth of the time.
TEST(users_test, an_unknown_name_takes_as_long_as_a_wrong_password) {
  const test::TempDir dir;
  add_user(dir.path() / "users", "anna", "secret");
  const Users users = Users::read(dir.path() / "users");
  // Noise on a loaded machine only adds time, so the fastest of three tries is the closest to the
  // true cost.
  const auto fastest = [&](std::string_view name) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(users.verify(name, "guess"));
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  // If a wrong password took 80 ms, an unknown name would have to take more than 20 ms.
  EXPECT_GT(fastest("nobody"), fastest("anna") / 4);
}

TEST(users_test, two_hashes_of_one_password_differ_by_their_salt) {
  const std::string a = hash_password("same");
  const std::string b = hash_password("same");
  EXPECT_NE(a, b);
  EXPECT_TRUE(password_matches(a, "same"));
  EXPECT_TRUE(password_matches(b, "same"));
  // A malformed stored hash gives false and no exception, and a stored plain text does not match
  // itself.
  EXPECT_FALSE(password_matches("scrypt$32768$8$1$AAAA$AAAA", "same"));
  EXPECT_FALSE(password_matches("plain", "plain"));
}

TEST(users_test, a_new_file_replaces_the_old_one_whole) {
  const test::TempDir dir;
  const fs::path file = dir.path() / "users";
  add_user(file, "anna", "one");
  // A reader that has the file open keeps the old one: the new file is renamed over it.
  std::ifstream open_before(file);
  // The stream opened above still refers to the old file, so it reads one line, anna's, although
  // the name now leads to a file with two.
  add_user(file, "ben", "two");
  std::stringstream read;
  read << open_before.rdbuf();
  const std::string seen = read.str();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;
  // Counts the folder's entries, so this must stay before the next file is written there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
  // Comment lines stay where they are.
  dir.write_file("commented", "# the lab's users\n" + test::read_file(file));
  add_user(dir.path() / "commented", "carl", "three");
  EXPECT_EQ(test::read_file(dir.path() / "commented").rfind("# the lab's users\nanna:", 0), 0u);
}

TEST(users_test, a_wrong_name_or_a_wrong_file_is_refused_and_the_file_stays) {
  const test::TempDir dir;
  const fs::path file = dir.path() / "users";
  // Each name breaks one rule: empty, a space, the separator ':', a letter outside ASCII, and 65
  // characters where 64 is the limit.
  for (const std::string& name :
       std::vector<std::string>{"", "with space", "a:b", "ümlaut", std::string(65, 'a')}) {
    EXPECT_THROW(add_user(file, name, "pw"), UsersFileError) << name;
  }
  EXPECT_FALSE(fs::exists(file));
  dir.write_file("broken", "anna\n");
  // The old content has to be parsed before anything is written; otherwise a damaged file would be
  // replaced and its lines lost.
  EXPECT_THROW(add_user(dir.path() / "broken", "ben", "pw"), UsersFileError);
  EXPECT_EQ(test::read_file(dir.path() / "broken"), "anna\n");
}

TEST(users_test, a_malformed_or_writable_file_is_refused_with_its_line) {
  const test::TempDir dir;
  const std::string hash = hash_password("pw");
  const std::string good = "anna:" + hash + "\n";
  struct Case {
    std::string content;
    std::string error;  // after "FILE"
  };
  const std::vector<Case> cases{
      {good + "ben\n", ":2: no ':' (a line is NAME:HASH)"},
      {"# users\n\nbad name:" + hash + "\n",
       ":3: not a user name before ':' (1 to 64 of A-Z a-z 0-9 . _ -)"},
      {"anna:" + hash + "x\n", ":1: the hash of anna is not scrypt$N$r$p$SALT$KEY"},
      {"anna:md5$abc\n", ":1: the hash of anna is not scrypt$N$r$p$SALT$KEY"},
      {"anna:scrypt$3$8$1$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAA==\n",
       ":1: the hash of anna is not scrypt$N$r$p$SALT$KEY"},  // N not a power of two
      {good + good, ":2: anna is given twice (first on line 1)"},
  };
  for (const Case& each : cases) {
    const fs::path file = dir.path() / "users";
    dir.write_file("users", each.content);
    // The mode of a new file depends on the umask. If the group could write to it, read() would
    // refuse it for that and not for its content.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    try {
      Users::read(file);
      ADD_FAILURE() << "accepted: " << each.content;
    } catch (const UsersFileError& error) {
      EXPECT_EQ(error.what(), file.string() + each.error);
    }
  }

  const fs::path file = dir.path() / "users";
  dir.write_file("users", good);
  EXPECT_FALSE(Users::read(file).empty());
  for (const fs::perms writable : {fs::perms::group_write, fs::perms::others_write}) {
    // This call replaces the whole mode, so each round tests one write bit alone.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | writable);
    try {
      Users::read(file);
      ADD_FAILURE() << "a writable file is accepted";
    } catch (const UsersFileError& error) {
      EXPECT_EQ(error.what(), file.string() + " is writable by others than its owner");
    }
  }
  EXPECT_THROW(Users::read(dir.path() / "missing"), UsersFileError);
}

}  // namespace
}  // namespace zelvo::lab
