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
// Host names: a server's self-signed certificate names what the server put in it, which need not
// be the address the lab reaches it at. A certificate trusted for itself (announced, pinned in the
// pin file, or found in the trust file as the one a discovered server announces) is the only root
// of that server's channel, which checks the name in it (its first DNS name, else its subject's
// common name); a server trusted through the lab's CA must name the address it is reached at.
//
// The pin file is JSON, {"pins": {"UUID": {"certificate": PEM, "sha256": "SHA256:..."}}} (the
// fingerprint for the reader), replaced whole on each change (a temporary file renamed over it,
// mode 0600, its folders made).
//
// Threads: any thread may call any member; `mutex_` (a leaf) guards the pins and their file.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "lab/endpoint.hpp"

namespace zelvo::lab {

struct TrustOptions {
  /// PEM file: the lab's CA certificate(s) and/or pinned server certificates.
  std::optional<std::filesystem::path> trust_file{};
  /// Trust the certificate a server announces (DNS-SD), pinned at first sight per server UUID.
  bool trust_announced = false;
  /// Where the pins of announced certificates are kept (JSON, replaced whole on each change);
  /// needed with trust_announced.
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

/// The SHA-256 fingerprint of the first certificate of `pem` as ssh writes one:
/// "SHA256:" and the digest of its DER form in base64 without padding. Throws UntrustedServer
/// when `pem` holds no certificate.
std::string certificate_fingerprint(const std::string& pem);

class Trust {
 public:
  /// Reads the files of `options`; throws std::invalid_argument naming a file that cannot be
  /// read, holds no certificate, a client key that is not the client certificate's, or a pin file
  /// that does not parse (a pin file that is not there yet is none).
  explicit Trust(TrustOptions options);

  /// A channel to `endpoint` with the credentials it is trusted by, made with `arguments` (the
  /// caller's keepalive and back-off settings). Throws UntrustedServer when nothing trusts it (no
  /// trust file, and its announced certificate is not trusted or differs from the one pinned for
  /// its UUID: then what() names both fingerprints).
  std::shared_ptr<grpc::Channel> channel_for(const Endpoint& endpoint,
                                             grpc::ChannelArguments arguments = {});
  /// Tells that the server at `endpoint` has been reached and says it is `endpoint.uuid`: an
  /// announced certificate trusted at first sight is pinned from now on and written to the pin
  /// file. Throws std::system_error naming the pin file when it cannot be written (the pin is
  /// kept for this run all the same), UntrustedServer when the certificate differs from the
  /// pinned one.
  void confirm(const Endpoint& endpoint);

 private:
  struct Pin {
    std::string certificate_pem;
    std::string fingerprint;
  };

  // The certificate `endpoint` is trusted by for itself, if any; with mutex_ held.
  std::optional<std::string> own_certificate(const Endpoint& endpoint) const;
  void write_pins() const;  // with mutex_ held

  const TrustOptions options_;
  std::string trusted_pem_;                     // the trust file's certificates
  std::set<std::string> trusted_fingerprints_;  // of each of them
  std::optional<std::string> client_certificate_pem_, client_key_pem_;
  std::mutex mutex_;                 // guards pins_ and the pin file
  std::map<std::string, Pin> pins_;  // by server UUID
};

}  // namespace zelvo::lab
