// How the lab view trusts the SiLA servers it connects to, and the channels it reaches them on.
// TLS by default: a server's certificate must be signed by the lab's CA or be one of the pinned
// certificates of the trust file; with trust_announced, the certificate a server announces by
// DNS-SD is trusted and pinned at first sight for that server's UUID, and a later different one
// for the same UUID is refused (as ssh does with a host key). Plain text only when asked for.
//
//   Trust trust({.trust_file = "/etc/zelvo/lab-ca.pem"});
//   auto channel = trust.channel_for(endpoint);   // throws UntrustedServer
//   ... Get_ServerUUID says endpoint.uuid ...
//   trust.confirm(endpoint);                      // pins an announced certificate at first sight
//
// Threads: any thread may call any member; `mutex_` (a leaf) guards the pins.
#pragma once

#include <grpcpp/channel.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "lab/endpoint.hpp"

namespace zelvo::lab {

struct TrustOptions {
  /// PEM file: the lab's CA certificate(s) and/or pinned server certificates.
  std::optional<std::filesystem::path> trust_file{};
  /// Trust the certificate a server announces (DNS-SD), pinned at first sight per server UUID.
  bool trust_announced = false;
  /// Where the pins of announced certificates are kept (JSON, replaced whole on each change).
  std::filesystem::path pins_file{};
  /// The client certificate and key for servers that require one (PEM files).
  std::optional<std::filesystem::path> client_certificate{};
  std::optional<std::filesystem::path> client_key{};
  /// Plain text, no TLS, for servers started with --insecure.
  bool insecure = false;
};

/// A server whose certificate cannot be trusted; what() says why, for the tile.
class UntrustedServer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Trust {
 public:
  /// Reads the files of `options`; throws std::invalid_argument naming a file that cannot be
  /// read or holds no certificate.
  explicit Trust(TrustOptions options);

  /// A channel to `endpoint` with the credentials it is trusted by. Throws UntrustedServer when
  /// nothing trusts it (no trust file, and its announced certificate is not trusted or differs
  /// from the one pinned for its UUID).
  std::shared_ptr<grpc::Channel> channel_for(const Endpoint& endpoint);
  /// Tells that the server at `endpoint` has been reached and says it is `endpoint.uuid`: an
  /// announced certificate trusted at first sight is pinned from now on.
  void confirm(const Endpoint& endpoint);

 private:
  const TrustOptions options_;
  std::string trusted_pem_;  // the trust file's certificates
  std::mutex mutex_;
};

}  // namespace zelvo::lab
