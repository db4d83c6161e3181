// The server's state file.
#include "sila/server_state.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "kernel/uuid.hpp"
#include "sila/bounded_file.hpp"

namespace zelvo::sila {
namespace {

// The file's text; absent when there is no file yet, or none that can be seen (a folder on the
// way that cannot be searched): writing it then tells the cause.
std::optional<std::string> read_state_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::status(path, error))) return std::nullopt;
  return read_bounded_file(path, "state file",
                           {.max_bytes = max_state_file_bytes, .regular_only = true});
}

}  // namespace

void check_state_file(const std::filesystem::path& path) { read_state_file(path); }

std::filesystem::path default_state_file() {
  std::filesystem::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    throw std::runtime_error("no state folder: neither XDG_STATE_HOME nor HOME is set");
  }
  return base / "zelvo" / "sila_server.json";
}

ServerState::ServerState(std::filesystem::path path, std::string default_name)
    : path_(std::move(path)) {
  if (const auto text = read_state_file(path_)) {
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_object() && json.value("uuid", nlohmann::json()).is_string() &&
        kernel::is_uuid(json["uuid"].get<std::string>())) {
      uuid_ = json["uuid"].get<std::string>();
      name_ = json.value("name", nlohmann::json()).is_string() ? json["name"].get<std::string>()
                                                               : default_name;
      return;
    }
    spdlog::warn("[SILA] State file {} holds no server UUID; a new one is made", path_.string());
  }
  uuid_ = kernel::make_uuid();
  name_ = std::move(default_name);
  write(name_);
}

std::string ServerState::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void ServerState::set_name(std::string name) {
  std::lock_guard lock(mutex_);
  write(name);
  name_ = std::move(name);
}

void ServerState::write(const std::string& name) const {
  std::error_code error;
  // A bare file name is in the working directory, which is there.
  if (const auto folder = path_.parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error, "cannot create " + folder.string());
  }
  // A whole new file renamed over the old one: a crash leaves the old state or the new one.
  auto temporary = path_;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"uuid", uuid_}, {"name", name}}.dump(4) << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path_, error);
  if (error) throw std::system_error(error, "cannot replace " + path_.string());
}

}  // namespace zelvo::sila
