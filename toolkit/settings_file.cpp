// Reading and writing the settings file.
#include "toolkit/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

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

std::error_code write_new_file(const std::string& temporary, std::string_view text) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code error = write_all(fd, text);
  if (!error && ::fsync(fd) != 0) error = last_error();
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
  const std::string temporary = temporary_name_for(path);
  std::error_code error = write_new_file(temporary, text);
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace zelvo::toolkit
