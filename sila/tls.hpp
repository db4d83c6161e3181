// The server's certificate: a given one read and checked, or a self-signed one when none is given,
// made in process with OpenSSL's libcrypto: an EC P-256 key and a certificate valid for 10 years
// that names the server UUID as its subject and localhost, 127.0.0.1, ::1 and the listening host as
// its subject alternative names. It is its own CA (basic constraints CA:TRUE), so a client trusts
// it by taking the certificate itself as its root.
//
// Errors: std::runtime_error with the cause. Thread safety: any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::sila {

/// A certificate and its private key, both PEM text.
struct Certificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

/// Reads a given certificate (chain) and its private key, both PEM files, and checks them: each
/// file readable, each holding what it should (a key protected by a passphrase is refused: there
/// is no one to ask for it), and the key the certificate's own. Throws std::runtime_error naming
/// the file and the cause.
Certificate read_certificate(const std::filesystem::path& certificate,
                             const std::filesystem::path& private_key);

/// Makes a self-signed certificate for `common_name`, valid also for `host` (a name or an IP
/// address; ignored when empty or a wildcard address).
Certificate make_self_signed_certificate(std::string_view common_name, std::string_view host);

}  // namespace zelvo::sila
