// The SiLA 2 server of one shaker: the gRPC server with the features the instrument has, on
// TLS (a given certificate, or a self-signed one made at start) or, when asked, plain text.
//
//   zelvo::sila::Server server(shaker, {.port = 0, .insecure = true, .state_file = path});
//   std::cout << server.port() << ' ' << server.uuid() << '\n';
//   ...
//   server.shutdown();
//
// Errors: check_options() and the constructor throw std::runtime_error naming the cause (the
// port in use, a certificate or key unreadable, too large or not a pair, a client CA file
// unreadable, ...); the constructor also std::system_error (state file). Plain text on an address
// other than loopback is served with a warning in the log. Threads: gRPC's own pool serves the
// calls, each on a thread of its own while it runs, a stream for its whole life (so at most
// max_streams threads go to streams); a run is watched on a worker thread (see run_control.hpp).
// shutdown() and the destructor may be called from any one thread, not from a call's handler.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sila/tls.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

struct ServerOptions {
  /// Address to listen on.
  std::string address = "127.0.0.1";
  /// TCP port; 0 = a free one chosen by the system (see Server::port()).
  int port = 50052;
  /// Plain text instead of TLS.
  bool insecure = false;
  /// PEM files of the certificate (chain) and its key; both absent = a self-signed certificate.
  std::optional<std::filesystem::path> certificate{};
  std::optional<std::filesystem::path> private_key{};
  /// PEM file of the CA certificates that sign the clients' certificates: when given, only a
  /// client that presents a certificate signed by one of them gets a connection (not with
  /// `insecure`).
  std::optional<std::filesystem::path> client_ca{};
  /// The server's state file (UUID, name); see server_state.hpp for the default.
  std::filesystem::path state_file;
  /// Where to write the self-signed certificate for clients to trust; absent = next to the
  /// state file, named sila_server_certificate.pem.
  std::optional<std::filesystem::path> certificate_out{};
  /// How long the execution of an observable command stays known after its end.
  std::chrono::seconds execution_lifetime{600};
  /// The most streams (subscriptions, Info and Intermediate streams) served at once; beyond it a
  /// new one is refused with RESOURCE_EXHAUSTED (see stream_slots.hpp). A few schedulers and
  /// scripts that each watch everything use well below the default; idle, a stream costs the
  /// server a thread and about 37 KiB.
  int max_streams = 256;
};

/// What a server reads from the files of its options: the given certificate and key, and the
/// client CA certificates. Each file is read once (a pipe gives its content only once).
struct ServerFiles {
  std::optional<Certificate> certificate{};
  std::optional<std::string> client_ca_pem{};
};

/// Reads and checks the certificate and key (readable, PEM, a matching pair, each at most 1 MiB)
/// and the client CA file (readable, PEM, at most 1 MiB) of `options`. Throws std::runtime_error
/// naming the cause.
ServerFiles read_server_files(const ServerOptions& options);

/// Checks, before the instrument is touched, what would keep a server with `options` from
/// starting: the state file when there is one (readable, a regular file, at most 64 KiB), the
/// files of read_server_files() (plain text with a client CA not asked for) and the port (free to
/// listen on). Returns the files read, for the Server. Throws std::runtime_error naming the cause.
ServerFiles check_options(const ServerOptions& options);

class Server {
 public:
  /// Starts serving `shaker`, which must be connected and must outlive the server; reads the
  /// files of `options` (read_server_files()).
  Server(Shaker& shaker, const ServerOptions& options);
  /// The same with the files check_options() has read.
  Server(Shaker& shaker, const ServerOptions& options, const ServerFiles& files);
  /// shutdown().
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The port the server listens on.
  int port() const;
  /// The server UUID.
  const std::string& uuid() const;
  /// The PEM file of the self-signed certificate; absent with a given certificate or plain text.
  const std::optional<std::filesystem::path>& self_signed_certificate() const;

  /// Waits up to `timeout` for the DNS-SD announcement to be established on the network or
  /// given up (no daemon, refused); whether it has. Not at the same time as shutdown().
  bool announcement_settled(std::chrono::milliseconds timeout) const;
  /// Whether the server still works: it answers a call of its own over an in-process channel
  /// (SiLAService's server UUID) and the kernel answers a status request (no instrument query),
  /// each within `deadline`. The failure in plain words; absent when both answered. Call from
  /// one thread at a time, before shutdown(). The kernel is asked on a thread of its own: a
  /// request that is not answered keeps that thread, later checks wait for the same request,
  /// and the destructor waits for it.
  std::optional<std::string> self_check(std::chrono::milliseconds deadline);

  /// Ends every stream, fails the run execution in progress (the instrument goes on with the
  /// run) and stops serving; returns within about a second. Idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::sila
