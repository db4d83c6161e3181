// The DNS-SD announcement of the server on the local network, through the Avahi daemon: service
// type "_sila._tcp", instance name the server UUID, TXT entries version, server_name,
// description and, for a self-signed certificate, its PEM text line by line in ca0, ca1, ...
// It goes only on the network interfaces the server listens on (listening_interfaces()), with the
// address families it listens with there: a server on 127.0.0.1 is announced on the loopback
// interface alone, where only clients on this computer look, and one on 0.0.0.0 everywhere.
//
// Without a running daemon, when Avahi refuses or when no interface holds the address, the
// announcement logs one warning and does nothing more; the server works on without it. rename()
// updates the server_name entry and set_certificate() the ca entries, wherever it is announced.
//
// Threads: Avahi's own poll thread, started by the constructor and stopped and joined by the
// destructor, runs the callbacks; its lock (avahi_threaded_poll_lock) guards the client, the
// entry group and what is announced; a mutex of its own (a leaf) guards whether it has settled.
// Create and destroy on one thread; rename(), set_certificate(), txt() and settled() may be
// called from any thread in between.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::sila {

/// What the announcement says.
struct AnnouncedServer {
  std::string uuid{};
  std::string address = "127.0.0.1";  ///< where the server listens, as given to it
  int port = 0;                       ///< the port it listens on
  std::string version{};
  std::string name{};
  std::string description{};
  std::optional<std::string> certificate_pem{};  ///< a self-signed certificate
};

/// The longest TXT entry: DNS carries at most 255 bytes in one.
inline constexpr std::size_t max_txt_entry_bytes = 255;

/// The TXT entries of `server`, in order: version, server_name, description, ca0...; a name or
/// description too long for an entry is cut at the last whole UTF-8 character that fits.
std::vector<std::string> txt_entries(const AnnouncedServer& server);

class Announcement {
 public:
  /// Starts announcing; never throws for want of a daemon.
  explicit Announcement(AnnouncedServer server);
  /// Withdraws the announcement.
  ~Announcement();
  Announcement(const Announcement&) = delete;
  Announcement& operator=(const Announcement&) = delete;

  /// Whether the daemon was reached (the announcement may still be pending).
  bool active() const noexcept;
  /// Waits up to `timeout` for the announcement to settle: established on the network, or given
  /// up (no daemon, refused; the warning is logged). Whether it has settled.
  bool settled(std::chrono::milliseconds timeout) const;
  /// Announces `name` as server_name from now on (after a SetServerName).
  void rename(const std::string& name);
  /// Announces `certificate_pem` as the self-signed certificate from now on (after a renewal).
  void set_certificate(const std::string& certificate_pem);
  /// The TXT entries announced now.
  std::vector<std::string> txt() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zelvo::sila
