// What a server keeps from one start to the next: its UUID (made once, kept for all time) and
// the name given with SetServerName. A small JSON file in the user's state folder:
// $XDG_STATE_HOME/zelvo/sila_server.json, or ~/.local/state/zelvo/sila_server.json.
//
// Errors: std::system_error / std::runtime_error naming the path when the file cannot be written,
// and std::runtime_error when it is there but cannot be read, is larger than max_state_file_bytes
// or is not a regular file (a device, a FIFO: the server would rename its new state over it).
// A file that holds no valid UUID is replaced (a warning is logged).
// Thread safety: ServerState is guarded by its own mutex; any thread may call any member.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

namespace zelvo::sila {

/// The largest state file read: a UUID and a name of at most 255 characters take well below 2 KiB
/// of JSON, even with every character escaped.
inline constexpr std::size_t max_state_file_bytes = 64 * 1024;

/// Reads the state file at `path`, when there is one, as ServerState would, and throws what it
/// would throw for it; writes nothing. For the checks before the instrument is touched.
void check_state_file(const std::filesystem::path& path);

/// The default place of the state file (see above). Throws std::runtime_error when neither
/// XDG_STATE_HOME nor HOME is set.
std::filesystem::path default_state_file();

class ServerState {
 public:
  /// Reads `path`; when it is missing or holds no valid UUID, makes a UUID, takes
  /// `default_name` and writes the file (folders included).
  ServerState(std::filesystem::path path, std::string default_name);

  const std::string& uuid() const noexcept { return uuid_; }
  std::string name() const;
  /// Sets the name and writes the file before returning; the old name stays when writing fails.
  void set_name(std::string name);
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void write(const std::string& name) const;  // with mutex_ held, or while constructing

  const std::filesystem::path path_;
  std::string uuid_;
  mutable std::mutex mutex_;  // guards name_ and the file
  std::string name_;
};

}  // namespace zelvo::sila
