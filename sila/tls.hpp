// The server's certificate: a given one read and checked, or a self-signed one when none is given,
// made in process with OpenSSL's libcrypto: an EC P-256 key and a certificate valid for 10 years
// whose subject is CN=SiLA2, the name a SiLA 2 client checks a server it trusts this way against,
// and that carries the server UUID as text in the extension 1.3.6.1.4.1.58583. Its subject
// alternative names are SiLA2, localhost, 127.0.0.1, ::1 and the listening host. It is its own CA
// (basic constraints CA:TRUE), so a client trusts it by taking the certificate itself as its root.
// And the CA certificates that client certificates must be signed by (mutual TLS).
//
// Errors: std::runtime_error with the cause. Thread safety: any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::sila {

/// The largest certificate, key or CA file read: far more than any chain or CA bundle holds, and
/// a bound on what a wrong file (a device, a disk image) can make the server read.
inline constexpr std::size_t max_pem_file_bytes = 1024 * 1024;

/// A certificate and its private key, both PEM text.
struct Certificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

/// Reads a given certificate (chain) and its private key, both PEM files, and checks them: each
/// file readable, each holding what it should (a key protected by a passphrase is refused: there
/// is no one to ask for it), and the key the certificate's own; neither larger than
/// max_pem_file_bytes (see bounded_file.hpp). Throws std::runtime_error naming the file and the
/// cause.
Certificate read_certificate(const std::filesystem::path& certificate,
                             const std::filesystem::path& private_key);

/// Reads the PEM file of the CA certificates that sign the clients' certificates. Throws
/// std::runtime_error naming the file and the cause (unreadable, larger than max_pem_file_bytes, or
/// no PEM certificate in it).
std::string read_client_ca(const std::filesystem::path& client_ca);

/// The subject common name of a self-signed server certificate.
inline constexpr std::string_view self_signed_common_name = "SiLA2";
/// The X.509 extension that carries the server UUID as text.
inline constexpr std::string_view server_uuid_extension = "1.3.6.1.4.1.58583";

/// Makes a self-signed certificate for the server `server_uuid`, valid also for `host` (a name or
/// an IP address; ignored when empty or a wildcard address).
Certificate make_self_signed_certificate(std::string_view server_uuid, std::string_view host);

}  // namespace zelvo::sila
