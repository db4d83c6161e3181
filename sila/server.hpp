// The SiLA 2 server of one shaker: the gRPC server with the features the instrument has, on
// TLS (a given certificate, or a self-signed one made at start) or, when asked, plain text.
//
//   zelvo::sila::Server server(shaker, {.port = 0, .insecure = true, .state_file = path});
//   std::cout << server.port() << ' ' << server.uuid() << '\n';
//   ...
//   server.shutdown();
//
// Errors: the constructor throws std::runtime_error (cannot listen, unreadable certificate or
// key) or std::system_error (state file). Threads: gRPC's own pool serves the calls; a run is
// watched on a worker thread (see run_control.hpp). shutdown() and the destructor may be called
// from any one thread, not from a call's handler.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
  /// The server's state file (UUID, name); see server_state.hpp for the default.
  std::filesystem::path state_file;
  /// Where to write the self-signed certificate for clients to trust; absent = next to the
  /// state file, named sila_server_certificate.pem.
  std::optional<std::filesystem::path> certificate_out{};
};

class Server {
 public:
  /// Starts serving `shaker`, which must be connected and must outlive the server.
  Server(Shaker& shaker, const ServerOptions& options);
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

  /// Ends every stream, fails the run execution in progress (the instrument goes on with the
  /// run) and stops serving; returns within about a second. Idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::sila
