// What a server keeps from one start to the next: its UUID (made once, kept for all time) and
// its name (given with --name or SetServerName). A small JSON file, in a place of the instrument
// by default, so that servers of several instruments on one computer each keep their own: the
// folder <state folder>/<serial number>/ holds server.json, the self-signed certificate
// certificate.pem and its key key.pem; the state folder is $XDG_STATE_HOME/zelvo/sila, or
// ~/.local/state/zelvo/sila. An explicit state file keeps the certificate and key beside it.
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
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::sila {

/// The largest state file read: a UUID and a name of at most 255 characters take well below 2 KiB
/// of JSON, even with every character escaped.
inline constexpr std::size_t max_state_file_bytes = 64 * 1024;

/// Where a server keeps its state and its self-signed certificate with the certificate's key.
struct StatePlace {
  std::filesystem::path state_file{};
  std::filesystem::path certificate{};
  std::filesystem::path private_key{};
};

/// The default state folder (see above). Throws std::runtime_error when neither XDG_STATE_HOME
/// nor HOME is set.
std::filesystem::path default_state_dir();

/// The state file of earlier versions, one for every instrument:
/// $XDG_STATE_HOME/zelvo/sila_server.json (or below ~/.local/state). Throws as default_state_dir().
std::filesystem::path shared_state_file();

/// The place of the instrument `serial_number` below `state_dir`. Throws std::runtime_error when
/// the serial number cannot name a folder (empty, "." or "..", or with a "/" in it).
StatePlace instrument_place(const std::filesystem::path& state_dir, std::string_view serial_number);

/// The place of an explicit state file: the certificate and key beside it, as
/// sila_server_certificate.pem and sila_server_key.pem.
StatePlace place_beside(const std::filesystem::path& state_file);

/// Moves the state file `shared` to `place`'s when there is one there and none at `place` yet
/// (folders made as needed), and logs it; when several servers try at once, exactly one gets it.
/// A failure to move is logged as a warning, and the server goes on with a new state.
void adopt_shared_state_file(const std::filesystem::path& shared, const StatePlace& place);

/// The most characters of a server name.
inline constexpr std::size_t max_server_name_characters = 255;

/// Why `name` cannot be a server name (more than max_server_name_characters, or not UTF-8), as a
/// sentence; absent when it can.
std::optional<std::string> server_name_fault(std::string_view name);

/// Reads the state file at `path`, when there is one, as ServerState would, and throws what it
/// would throw for it; writes nothing. For the checks before the instrument is touched.
void check_state_file(const std::filesystem::path& path);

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
