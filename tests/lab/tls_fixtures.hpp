// TLS for the lab's trust tests: certificates made by the openssl program at test time, a gRPC
// server that serves nothing but its TLS handshake, and waiting for a channel's handshake.
//
// Errors: std::runtime_error when openssl fails. Thread safety: one object per test thread.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/server.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "SiLAService.grpc.pb.h"

namespace zelvo::test {

/// A certificate and its private key, PEM files.
struct KeyPair {
  std::filesystem::path certificate;
  std::filesystem::path key{};

  std::string certificate_pem() const;
  std::string key_pem() const;
};

/// What a made certificate says of itself.
struct Subject {
  std::string common_name;
  /// The subjectAltName extension as openssl writes it ("DNS:SiLA2,IP:127.0.0.1"); none when
  /// empty.
  std::string alternative_names{};
};

/// A new EC P-256 key and a self-signed certificate for `subject` (a CA: basic constraints
/// CA:TRUE), at `folder`/`stem`.pem and `stem`.key.
KeyPair make_self_signed(const std::filesystem::path& folder, const std::string& stem,
                         const Subject& subject);
/// A new key and a certificate for `subject` signed by `ca`.
KeyPair make_signed(const std::filesystem::path& folder, const std::string& stem,
                    const Subject& subject, const KeyPair& ca);

/// A gRPC server on 127.0.0.1 (a free port) with the certificate `identity`, serving the
/// SiLAService's calls as unimplemented; with `client_ca` it requires a client certificate
/// signed by it.
class TlsServer {
 public:
  explicit TlsServer(const KeyPair& identity,
                     const std::optional<std::filesystem::path>& client_ca = std::nullopt);
  ~TlsServer();
  int port() const noexcept { return port_; }

 private:
  sila2::org::silastandard::core::silaservice::v1::SiLAService::Service unimplemented_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

/// Connects `channel` and waits until its handshake has passed (true) or failed (false), at most
/// 30 s scaled for the sanitizers (then false).
bool handshake_passes(grpc::Channel& channel);

}  // namespace zelvo::test
