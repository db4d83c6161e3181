// Testing, creating and measuring folders. A missing folder is reported by PathNotFoundError,
// which callers catch to go on without what the folder was for.
//
// Thread safety: stateless; log lines go through the process-wide spdlog logger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zelvo::support {

/// A file or folder that is missing or could not be created. what() is the plain text given at
/// construction; path1() is the path.
class PathNotFoundError : public std::filesystem::filesystem_error {
 public:
  PathNotFoundError(const std::string& text, const std::filesystem::path& path);
  const char* what() const noexcept override;

 private:
  std::string text_;
};

/// Tests that `path` exists. A missing folder is created when `create` is set (one level: its
/// parent must exist). With `log`, writes what it found or did at information level, failures at
/// error level. Throws PathNotFoundError, with the path as its text, when the path is missing and
/// not created.
void check_path(const std::filesystem::path& path, bool create = false, bool log = true);

/// Size and number of the regular files below a folder, at any depth.
struct DirSizeFileCount {
  /// Sum of the file sizes in whole mebibytes, rounded down.
  std::uintmax_t size_mb = 0;
  std::size_t file_count = 0;
};

/// Measures the folder `path`. With `log`, writes "File size in path: {path} is {size} MB." at
/// information level. Throws PathNotFoundError ("Given path: {path} does not exist.") when the
/// path is missing, std::filesystem::filesystem_error when a folder cannot be read.
DirSizeFileCount get_dir_size_file_count(const std::filesystem::path& path, bool log = false);

}  // namespace zelvo::support
