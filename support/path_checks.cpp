// Folder tests, creation and measurement.
#include "support/path_checks.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

namespace zelvo::support {

// Checks, creates and measures folders, reporting a missing path as PathNotFoundError. The error
// keeps its own copy of the text, because the what() of filesystem_error may add the path and the
// system message to it. Both functions test existence through the error_code overload, so a test
// that itself fails counts as a missing path instead of throwing another error.
PathNotFoundError::PathNotFoundError(const std::string& text, const std::filesystem::path& path)
    : std::filesystem::filesystem_error(text, path,
                                        std::make_error_code(std::errc::no_such_file_or_directory)),
      text_(text) {}

const char* PathNotFoundError::what() const noexcept { return text_.c_str(); }

void check_path(const std::filesystem::path& path, bool create, bool log) {
  const std::string name = path.string();
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    if (log) {
      spdlog::info("Path: {} exist.", name);
    }
    return;
  }
  if (!create) {
    if (log) {
      spdlog::error("Required path: {} does not exist.", name);
    }
    throw PathNotFoundError(name, path);
  }
  // A folder that someone else created since the test above is no error here, so the check still
  // passes.
  std::filesystem::create_directory(path, error);
  if (error) {
    if (log) {
      spdlog::error("Creating path: {} failed.", name);
    }
    throw PathNotFoundError(name, path);
  }
  if (log) {
    spdlog::info("Required path: {} does not exist and was created.", name);
  }
}

DirSizeFileCount get_dir_size_file_count(const std::filesystem::path& path, bool log) {
  const std::string name = path.string();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw PathNotFoundError("Given path: " + name + " does not exist.", path);
  }
  std::uintmax_t bytes = 0;
  DirSizeFileCount result;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (entry.is_regular_file()) {
      bytes += entry.file_size();
      ++result.file_count;
    }
  }
  // Dividing the sum rather than each file lets small files count: three files of 524288 bytes
  // make 1572864, which gives 1, not 0.
  result.size_mb = bytes / 1024 / 1024;
  if (log) {
    spdlog::info("File size in path: {} is {} MB.", name, result.size_mb);
  }
  return result;
}

}  // namespace zelvo::support
