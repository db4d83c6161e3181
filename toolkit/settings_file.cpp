// Reading and writing the settings file.
#include "toolkit/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace zelvo::toolkit {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes all of `text` to `fd`, retrying short writes and interruptions.
std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A name beside `path` that no other writer in this or another process uses at the same time.
std::string temporary_name_for(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// The file a write of `path` lands in: the final target of a chain of symbolic links (which
// may not exist yet), or `path` itself.
std::error_code resolve_links(const std::string& path, std::string& target) {
  namespace fs = std::filesystem;
  constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain of links
  fs::path current = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) {
      target = current.string();
      return {};
    }
    const fs::path next = fs::read_symlink(current, error);
    if (error) return error;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

std::error_code write_new_file(const std::string& temporary, std::string_view text,
                               std::optional<mode_t> mode) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code error;
  if (mode && ::fchmod(fd, *mode) != 0) error = last_error();
  if (!error) error = write_all(fd, text);
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// Reads what `fd` holds from its start; false on a read error.
bool read_all(int fd, std::string& content) {
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

// Puts `text` into the open file `fd` from its start and cuts the file to its length.
std::error_code overwrite(int fd, std::string_view text) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return last_error();
  if (std::error_code error = write_all(fd, text)) return error;
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return last_error();
  if (::fsync(fd) != 0) return last_error();
  return {};
}

// Rewrites the existing file `target` in place, for a writable file in a folder where no
// temporary file can be made. On failure the old content is written back.
std::error_code write_in_place(const std::string& target, std::string_view text) {
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::string old_content;
  std::error_code error;
  if (!read_all(fd, old_content)) error = last_error();
  if (!error) {
    error = overwrite(fd, text);
    if (error) (void)overwrite(fd, old_content);
  }
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

}  // namespace

nlohmann::json parse_config_text(std::string_view content, const std::string& path) {
  try {
    return nlohmann::json::parse(content, nullptr, true, true);
  } catch (const nlohmann::json::exception&) {
    throw VEZ_TK_ReadConfigError("Given file (" + path + ") is not in valid json format");
  }
}

nlohmann::json read_config_file(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    throw VEZ_TK_ReadConfigError("No config file at given path: " + path);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw VEZ_TK_ReadConfigError("Given file (" + path + ") cannot be opened.");
  std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw VEZ_TK_ReadConfigError("Given file (" + path + ") cannot be opened.");
  return parse_config_text(content, path);
}

std::string format_config_text(const std::map<std::string, std::string>& members) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : members) object[key] = value;
  return object.dump(4, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::error_code write_config_file(const std::string& path,
                                  const std::map<std::string, std::string>& members) {
  const std::string text = format_config_text(members);
  std::string target;
  if (std::error_code error = resolve_links(path, target)) return error;

  std::optional<mode_t> mode;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    // A file without write permission is left alone, even where its folder would allow a
    // rename over it (and even for root, who could write it anyway).
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return std::make_error_code(std::errc::permission_denied);
    }
    mode = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    return last_error();
  }

  const std::string temporary = temporary_name_for(target);
  std::error_code error = write_new_file(temporary, text, mode);
  if (!error) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
  } else if (mode && (error == std::errc::permission_denied ||
                      error == std::errc::operation_not_permitted ||
                      error == std::errc::read_only_file_system)) {
    // The folder takes no new file, but the file itself is writable.
    return write_in_place(target, text);
  }
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace zelvo::toolkit
