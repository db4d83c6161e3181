// The server's state file.
#include "sila/server_state.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "kernel/line/framing.hpp"
#include "kernel/uuid.hpp"
#include "sila/client_text.hpp"
#include "sila/file_replace.hpp"
#include "support/bounded_file.hpp"

namespace zelvo::sila {
namespace {

// The file's text; absent when there is no file yet, or none that can be seen (a folder on the
// way that cannot be searched): writing it then tells the cause.
std::optional<std::string> read_state_file(const std::filesystem::path& path) {
  // The error_code overload does not throw, and it follows links: a link whose target is missing
  // counts as no file.
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::status(path, error))) return std::nullopt;
  return support::read_bounded_file(path, "state file",
                                    {.max_bytes = max_state_file_bytes, .regular_only = true});
}

// An empty variable counts as unset. With XDG_STATE_HOME empty and HOME=/home/lab the result is
// /home/lab/.local/state/zelvo.
std::filesystem::path zelvo_state_dir() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
    return std::filesystem::path(state) / "zelvo";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "state" / "zelvo";
  }
  throw std::runtime_error("no state folder: neither XDG_STATE_HOME nor HOME is set");
}

}  // namespace

// Only the exceptions matter, so the text is dropped. It is not parsed: a readable file without a
// UUID passes here and is replaced by the constructor later.
void check_state_file(const std::filesystem::path& path) { read_state_file(path); }

std::filesystem::path default_state_dir() { return zelvo_state_dir() / "sila"; }

std::filesystem::path shared_state_file() { return zelvo_state_dir() / "sila_server.json"; }

StatePlace instrument_place(const std::filesystem::path& state_dir,
                            std::string_view serial_number) {
  // An empty name or "." would put the files into `state_dir` itself and ".." into its parent; a
  // "/" would add levels or, at the front, make the path absolute and discard `state_dir`.
  if (serial_number.empty() || serial_number == "." || serial_number == ".." ||
      serial_number.find('/') != std::string_view::npos) {
    throw std::runtime_error("the serial number '" + std::string(serial_number) +
                             "' cannot name a state folder");
  }
  const auto folder = state_dir / serial_number;
  return {.state_file = folder / "server.json",
          .certificate = folder / "certificate.pem",
          .private_key = folder / "key.pem"};
}

// A bare file name has an empty parent path, so the certificate and key then become relative names
// too and land in the working directory, as the state file does.
StatePlace place_beside(const std::filesystem::path& state_file) {
  const auto folder = state_file.parent_path();
  return {.state_file = state_file,
          .certificate = folder / "sila_server_certificate.pem",
          .private_key = folder / "sila_server_key.pem"};
}

void adopt_shared_state_file(const std::filesystem::path& shared, const StatePlace& place) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(shared, error)) return;
  try {
    // A rename creates no folders, so the target's must exist first.
    make_folders(place.state_file.parent_path());
  } catch (const std::system_error& failure) {
    spdlog::warn("[SILA] The state file {} stays where it is: {}", shared.string(), failure.what());
    return;
  }
  // Never over a state of the instrument's own; of servers moving it at once, one gets it.
  if (::renameat2(AT_FDCWD, shared.c_str(), AT_FDCWD, place.state_file.c_str(), RENAME_NOREPLACE) ==
      0) {
    spdlog::info("[SILA] State file {} moved to {}", shared.string(), place.state_file.string());
  } else if (errno != EEXIST && errno != ENOENT) {
    // EEXIST (the instrument has a state already) and ENOENT (another server moved the file after
    // the check above) are expected and pass silently. Other causes are logged, for example EXDEV
    // when the two paths lie on different file systems.
    spdlog::warn("[SILA] The state file {} stays where it is: cannot move it to {} ({})",
                 shared.string(), place.state_file.string(), std::strerror(errno));
  }
}

std::optional<std::string> server_name_fault(std::string_view name) {
  // Tested before the length, since counting characters presumes valid UTF-8; the JSON dump in
  // write() would also throw on other text.
  if (!kernel::is_valid_utf8(name)) return "A server name is UTF-8 text; this one is not.";
  if (const auto characters = character_count(name); characters > max_server_name_characters) {
    return "A server name has at most " + std::to_string(max_server_name_characters) +
           " characters; this one has " + std::to_string(characters) + ".";
  }
  return std::nullopt;
}

ServerState::ServerState(std::filesystem::path path, std::string default_name)
    : path_(std::move(path)) {
  if (const auto text = read_state_file(path_)) {
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object and so ends at the warning below.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    // is_object() must come first, because value() throws on anything else. The null default makes
    // a missing key fail the string test just as a value of the wrong type does.
    if (json.is_object() && json.value("uuid", nlohmann::json()).is_string() &&
        kernel::is_uuid(json["uuid"].get<std::string>())) {
      uuid_ = json["uuid"].get<std::string>();
      // A missing or non-string name does not cost the server its UUID: the default stands in, and
      // the file stays as it is until set_name() writes it.
      name_ = json.value("name", nlohmann::json()).is_string() ? json["name"].get<std::string>()
                                                               : default_name;
      return;
    }
    spdlog::warn("[SILA] State file {} holds no server UUID; a new one is made", path_.string());
  }
  uuid_ = kernel::make_uuid();
  name_ = std::move(default_name);
  // If writing throws, construction fails, so no server runs under a new UUID that was not stored.
  write(name_);
}

std::string ServerState::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void ServerState::set_name(std::string name) {
  // Held across the write as well, so that of two renames at once the later one wins both in the
  // file and in memory.
  std::lock_guard lock(mutex_);
  write(name);
  name_ = std::move(name);
}

// The file is replaced as a whole, so the UUID goes along with every change of name.
void ServerState::write(const std::string& name) const {
  replace_file(path_, nlohmann::json{{"uuid", uuid_}, {"name", name}}.dump(4) + '\n');
}

}  // namespace zelvo::sila
