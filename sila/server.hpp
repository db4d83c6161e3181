// The SiLA 2 server of one shaker: the gRPC server with the features the instrument has, on
// TLS (a given certificate, or a self-signed one kept in the server's place and renewed before
// it ends, see self_signed.hpp) or, when asked, plain text.
//
//   zelvo::sila::Server server(shaker, {.port = 0, .insecure = true,
//                                       .state = place_beside(path)});
//   std::cout << server.port() << ' ' << server.uuid() << '\n';
//   ...
//   server.shutdown();
//
// Errors: check_options() and the constructor throw std::runtime_error naming the cause (the
// port in use, a certificate or key unreadable, too large or not a pair, a client CA file
// unreadable, a given certificate not valid now, ...); the constructor also std::system_error
// (state file, self-signed certificate). Plain text on an address
// other than loopback is served with a warning in the log. Threads: gRPC's own pool serves the
// calls, each on a thread of its own while it runs, a stream for its whole life (so at most
// max_streams threads go to streams); a run is watched on a worker thread (see run_control.hpp);
// a self-signed certificate is checked on a thread of its own (RenewalWatch).
// shutdown() and the destructor may be called from any one thread, not from a call's handler.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sila/self_signed.hpp"
#include "sila/server_state.hpp"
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
  /// Where the server keeps its state (UUID, name), the self-signed certificate for clients to
  /// trust and its key; see server_state.hpp.
  StatePlace state{};
  /// The server name to take at start (valid by server_name_fault()); absent = the one kept, or
  /// for a new state "Zelvo <type> <serial number>".
  std::optional<std::string> name{};
  /// When the self-signed certificate is made anew, at start and while serving. New connections
  /// get a renewed one; with a client CA only from the next start (see server.cpp).
  RenewalRule renewal{};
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

/// Reads and checks the certificate and key (readable, PEM, a matching pair, each at most 1 MiB,
/// the certificate valid at `options.renewal.now()`) and the client CA file (readable, PEM, at most
/// 1 MiB) of `options`. Throws std::runtime_error naming the cause.
ServerFiles read_server_files(const ServerOptions& options);

/// Checks, before the instrument is touched, what would keep a server with `options` from
/// starting: the state file when there is one and it is known (readable, a regular file, at most
/// 64 KiB), the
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
