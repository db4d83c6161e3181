// A fresh, empty folder for one test, removed with everything in it when the test ends; reading
// a file whole; and a guard that runs a test inside a folder and returns to the previous working
// directory.
//
// Thread safety: one object per test; changing the working directory affects the whole process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::test {

class TempDir {
 public:
  /// Creates a new folder below the system's temporary folder. Throws std::system_error.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  /// Writes a file of `size` bytes at `relative` inside the folder, creating its parent folders.
  void write_file(const std::filesystem::path& relative, std::uintmax_t size) const;

  /// Writes `content` to the file at `relative` inside the folder, creating its parent folders.
  void write_file(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

/// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// Makes `dir` the working directory for the guard's lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace zelvo::test
