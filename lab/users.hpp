// The users who may log in to the lab view with a password, kept in a file of one line per user,
// `NAME:HASH`. HASH describes itself: `scrypt$N$r$p$SALT$KEY`, the salt 16 random bytes and the
// key 32 bytes of scrypt, both base64. New hashes take N = 2^15, r = 8, p = 1 (32 MiB, some
// 80 ms of one core), so that a stolen file is slow to guess from; a line with other parameters
// (within limits) is read as it is written. Names are 1 to 64 of A-Z a-z 0-9 . _ -.
//
//   const Users users = Users::read("/etc/zelvo/lab-users");
//   if (users.verify(name, password)) ...          // as slow for an unknown name
//   add_user("/etc/zelvo/lab-users", "anna", password);
//
// Errors: UsersFileError (a std::invalid_argument) naming the file, and its line for a wrong
// one. Threads: a Users is not changed after read(); any thread may call verify() at once.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvo::lab {

/// A users file that cannot be read, is writable by others than its owner, or has a wrong line.
class UsersFileError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// Whether `name` may name a user: 1 to 64 of A-Z a-z 0-9 . _ -.
bool is_user_name(std::string_view name);

/// A new salted hash of `password`, as the users file holds it.
std::string hash_password(std::string_view password);

/// Whether `password` is the one `hash` was made from (compared in constant time). False for a
/// hash that is not one.
bool password_matches(std::string_view hash, std::string_view password);

class Users {
 public:
  /// Reads the users file at `path`. Throws UsersFileError for a file that cannot be read, is
  /// writable by its group or others ("FILE is writable by others than its owner"), or has a
  /// wrong line ("FILE:LINE: <cause>").
  static Users read(const std::filesystem::path& path);

  /// Whether `name` is a user and `password` is theirs. An unknown name costs as much time as a
  /// wrong password, so that the time does not tell which names exist.
  bool verify(std::string_view name, std::string_view password) const;

  bool empty() const { return hashes_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> hashes_;  // name, hash
  /// Checked for an unknown name: a hash of new cost of a random password, never matched.
  std::string stand_in_;
};

/// Adds the user `name` with `password` to the users file at `path`, or gives them the new
/// password, and writes the file whole: a temporary beside it with mode 0600, renamed over it.
/// A missing file is made (its folder must exist). Throws UsersFileError for a name that is not
/// one, an existing file with a wrong line, or a file that cannot be written.
void add_user(const std::filesystem::path& path, std::string_view name, std::string_view password);

}  // namespace zelvo::lab
