// The server's certificate: a given one read and checked, or a self-signed one when none is given,
// made in process with OpenSSL's libcrypto: an EC P-256 key (or one kept from before, so that a
// client that pins the public key keeps trusting the server) and a certificate valid for 10 years
// whose subject is CN=SiLA2, the name a SiLA 2 client checks a server it trusts this way against,
// and that carries the server UUID as text in the extension 1.3.6.1.4.1.58583. Its subject
// alternative names are SiLA2, localhost, 127.0.0.1, ::1 and the listening host. It is its own CA
// (basic constraints CA:TRUE), so a client trusts it by taking the certificate itself as its root.
// And the CA certificates that client certificates must be signed by (mutual TLS).
//
// Errors: std::runtime_error with the cause. Thread safety: any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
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
/// max_pem_file_bytes (see support/bounded_file.hpp). Throws std::runtime_error naming the file
/// and the cause.
Certificate read_certificate(const std::filesystem::path& certificate,
                             const std::filesystem::path& private_key);

/// When a certificate may be used, as it says itself.
struct Validity {
  std::chrono::system_clock::time_point not_before;
  std::chrono::system_clock::time_point not_after;
};

/// The validity of the first certificate of the PEM text `certificate_pem`. Throws
/// std::runtime_error when it holds no PEM certificate.
Validity validity_of(const std::string& certificate_pem);

/// `time` as UTC text to the second, e.g. "2027-01-04 23:35:07 UTC".
std::string utc_text(std::chrono::system_clock::time_point time);

/// Refuses a given certificate that is not valid at `now`: throws std::runtime_error "the
/// certificate FILE is valid from ... to ..., not now".
void check_valid_now(const std::filesystem::path& path, const Certificate& given,
                     std::chrono::system_clock::time_point now);

/// Reads the PEM file of the CA certificates that sign the clients' certificates. Throws
/// std::runtime_error naming the file and the cause (unreadable, larger than max_pem_file_bytes, or
/// no PEM certificate in it).
std::string read_client_ca(const std::filesystem::path& client_ca);

/// The subject common name of a self-signed server certificate.
inline constexpr std::string_view self_signed_common_name = "SiLA2";
/// The X.509 extension that carries the server UUID as text.
inline constexpr std::string_view server_uuid_extension = "1.3.6.1.4.1.58583";

/// Makes a self-signed certificate for the server `server_uuid`, valid also for `host` (a name or
/// an IP address; ignored when empty or a wildcard address), for `key_pem`'s key when given (a
/// PEM private key without passphrase) or else for a new one.
Certificate make_self_signed_certificate(std::string_view server_uuid, std::string_view host,
                                         const std::optional<std::string>& key_pem = std::nullopt);

/// Why the self-signed `made` cannot serve the server `server_uuid` on `host` until
/// `needed_until`: its certificate or key does not parse, the key is not the certificate's own,
/// it carries another server UUID, does not name `host`, is not yet valid at `now` or ends before
/// `needed_until`. Absent when it can.
std::optional<std::string> self_signed_fault(const Certificate& made, std::string_view server_uuid,
                                             std::string_view host,
                                             std::chrono::system_clock::time_point now,
                                             std::chrono::system_clock::time_point needed_until);

/// Whether `key_pem` holds a private key that loads (PEM, no passphrase).
bool is_private_key(const std::string& key_pem);

}  // namespace zelvo::sila
