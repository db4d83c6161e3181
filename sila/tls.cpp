// The given certificate and the self-signed one, with OpenSSL's libcrypto.
#include "sila/tls.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

#include "support/bounded_file.hpp"

namespace zelvo::sila {
namespace {

// Turns an OpenSSL free function into a stateless deleter, so that each handle below is released
// on every path, including when check throws halfway through building a certificate. unique_ptr
// does not call it for a null pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* pointer) const noexcept {
    Free(pointer);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;

// Used on the path that makes a certificate; the reading functions throw messages of their own.
// Takes the earliest entry of this thread's OpenSSL error queue as the reason, since later entries
// usually only follow from it, and falls back to the preset text when the queue is empty.
[[noreturn]] void fail(std::string_view what) {
  char reason[256] = "no reason given";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    ERR_error_string_n(code, reason, sizeof reason);
  }
  // Drops the remaining entries, which a later failure on this thread would otherwise report as
  // its own reason.
  ERR_clear_error();
  throw std::runtime_error("cannot make the self-signed certificate: " + std::string(what) + " (" +
                           reason + ")");
}

void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

bool is_ip_address(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed bytes are not
  // used, only whether parsing succeeded.
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

void add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is given as both issuer and subject because it signs itself. The "hash" key
  // identifier is computed from the subject's public key, so that key must be set before this is
  // called.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  check(extension != nullptr, "extension " + value);
  // X509_add_ext appends a copy (-1 means at the end), so `extension` still frees its own object.
  check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding extension " + value);
}

// An extension OpenSSL has no name for, its value the bytes of `text`.
void add_text_extension(X509* certificate, std::string_view oid, std::string_view text) {
  // The 1 accepts only the dotted numeric form, not a name.
  const ObjectPtr object(OBJ_txt2obj(std::string(oid).c_str(), 1));
  const OctetsPtr value(ASN1_OCTET_STRING_new());
  check(object != nullptr && value != nullptr &&
            ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size())) == 1,
        "extension " + std::string(oid));
  // The 0 marks the extension as not critical, so a client that does not know it can still accept
  // the certificate. The text goes in as raw bytes without a further ASN.1 wrapping, and uuid_in
  // reads it back the same way.
  const ExtPtr extension(X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, value.get()));
  check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1,
        "adding extension " + std::string(oid));
}

// Runs `write` against a memory BIO and returns what it wrote; `write` must return 1 on success,
// as the PEM_write_bio functions do.
std::string pem_of(const std::function<int(BIO*)>& write, std::string_view what) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()) == 1, what);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string read_pem_file(const std::filesystem::path& path, std::string_view what) {
  return support::read_bounded_file(path, what, {.max_bytes = max_pem_file_bytes});
}

// The BIO reads the string's bytes in place and does not copy them, so `text` must outlive it.
BioPtr bio_of(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw std::runtime_error("out of memory");
  return bio;
}

// OpenSSL's passphrase callback: there is none, so a protected key does not load.
int no_passphrase(char*, int, int, void*) { return -1; }

// Returns null when no certificate parses. PEM reading stops after the first certificate, so of a
// chain or bundle only that one is looked at.
CertPtr certificate_of(const std::string& pem) {
  CertPtr read(PEM_read_bio_X509(bio_of(pem).get(), nullptr, nullptr, nullptr));
  // A failed parse is an answer here and not an error, so its entries are taken off the thread's
  // queue before they can turn up in an unrelated message.
  ERR_clear_error();
  return read;
}

// Returns null for text without a loadable key. The callback matters: with none given, OpenSSL
// would ask for the passphrase on the terminal and block the server.
KeyPtr key_of(const std::string& pem) {
  KeyPtr read(PEM_read_bio_PrivateKey(bio_of(pem).get(), nullptr, no_passphrase, nullptr));
  ERR_clear_error();
  return read;
}

std::chrono::system_clock::time_point time_of(const ASN1_TIME* time) {
  std::tm parts{};
  // The null test has to come first, because ASN1_TIME_to_tm takes a null time to mean the current
  // time and would succeed.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
    throw std::runtime_error("a certificate time that does not parse");
  }
  // The parsed fields are in UTC, hence timegm; mktime would shift them by the machine's time
  // zone.
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

Validity validity_of(const X509* certificate) {
  return {.not_before = time_of(X509_get0_notBefore(certificate)),
          .not_after = time_of(X509_get0_notAfter(certificate))};
}

// The server UUID the certificate carries; empty when it carries none.
std::string uuid_in(const X509* certificate) {
  const ObjectPtr object(OBJ_txt2obj(std::string(server_uuid_extension).c_str(), 1));
  // The search starts from the beginning at -1 and gives a negative index when the extension is
  // absent.
  const int index = object ? X509_get_ext_by_OBJ(certificate, object.get(), -1) : -1;
  if (index < 0) return {};
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(certificate, index));
  // The bytes belong to the certificate, so they are copied with their explicit length.
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
          static_cast<std::size_t>(ASN1_STRING_length(value))};
}

// The host a self-signed certificate names besides SiLA2 and loopback; empty when none.
std::string named_host(std::string_view host) {
  for (const std::string_view implied : {"", "0.0.0.0", "::", "localhost", "127.0.0.1", "::1"}) {
    if (host == implied) return {};
  }
  return std::string(host);
}

bool names_host(X509* certificate, const std::string& host) {
  // IP addresses and DNS names are separate kinds of alternative name, each with its own OpenSSL
  // check. Both return 1 for a match, 0 for none and a negative number on error, so only 1 counts.
  const int named = is_ip_address(host)
                        ? X509_check_ip_asc(certificate, host.c_str(), 0)
                        : X509_check_host(certificate, host.data(), host.size(), 0, nullptr);
  ERR_clear_error();
  return named == 1;
}

}  // namespace

Validity validity_of(const std::string& certificate_pem) {
  const CertPtr certificate = certificate_of(certificate_pem);
  if (!certificate) throw std::runtime_error("no PEM certificate");
  return validity_of(certificate.get());
}

std::string utc_text(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // The text is 23 characters for a four-digit year, and strftime returns that length without the
  // terminating null.
  char text[32];
  return {text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts)};
}

void check_valid_now(const std::filesystem::path& path, const Certificate& given,
                     std::chrono::system_clock::time_point now) {
  const auto validity = validity_of(given.certificate_pem);
  // Both ends are included, but the limits are whole seconds: with an end at 12:00:00, a `now` of
  // 12:00:00.5 is already refused.
  if (now < validity.not_before || now > validity.not_after) {
    throw std::runtime_error("the certificate " + path.string() + " is valid from " +
                             utc_text(validity.not_before) + " to " + utc_text(validity.not_after) +
                             ", not now");
  }
}

bool is_private_key(const std::string& key_pem) { return key_of(key_pem) != nullptr; }

// The tests run from the basic to the specific and the first fault wins, since the later ones need
// a parsed certificate. Each text begins with "it" or "its" so that a caller can put it into a
// sentence. A validity time that does not parse throws instead of being returned as a fault.
std::optional<std::string> self_signed_fault(const Certificate& made, std::string_view server_uuid,
                                             std::string_view host,
                                             std::chrono::system_clock::time_point now,
                                             std::chrono::system_clock::time_point needed_until) {
  const CertPtr certificate = certificate_of(made.certificate_pem);
  if (!certificate) return "it holds no PEM certificate";
  const KeyPtr key = key_of(made.private_key_pem);
  if (!key) return "its key does not load";
  const bool pair = X509_check_private_key(certificate.get(), key.get()) == 1;
  ERR_clear_error();
  if (!pair) return "it is not for its key";
  if (uuid_in(certificate.get()) != server_uuid) return "it is for another server UUID";
  if (const auto named = named_host(host);
      !named.empty() && !names_host(certificate.get(), named)) {
    return "it does not name " + named;
  }
  const auto validity = validity_of(certificate.get());
  if (now < validity.not_before) return "it is valid only from " + utc_text(validity.not_before);
  // An end exactly at `needed_until` still passes.
  if (validity.not_after < needed_until) return "it ends on " + utc_text(validity.not_after);
  return std::nullopt;
}

Certificate read_certificate(const std::filesystem::path& certificate,
                             const std::filesystem::path& private_key) {
  Certificate read{.certificate_pem = read_pem_file(certificate, "certificate"),
                   .private_key_pem = read_pem_file(private_key, "private key")};
  const CertPtr x509 = certificate_of(read.certificate_pem);
  const KeyPtr key = key_of(read.private_key_pem);
  // The pair is compared only when both halves loaded; the tests below then go in the same order,
  // so the message names the first cause and a mismatch is reported only for two good files.
  const bool match = x509 && key && X509_check_private_key(x509.get(), key.get()) == 1;
  ERR_clear_error();
  if (!x509) {
    throw std::runtime_error("the certificate " + certificate.string() +
                             " holds no PEM certificate");
  }
  if (!key) {
    throw std::runtime_error("the private key " + private_key.string() +
                             " holds no PEM private key (or one behind a passphrase)");
  }
  if (!match) {
    throw std::runtime_error("the private key " + private_key.string() +
                             " does not belong to the certificate " + certificate.string());
  }
  // The file texts are returned unchanged, so further certificates of a chain stay in the PEM
  // although only the first was compared with the key.
  return read;
}

std::string read_client_ca(const std::filesystem::path& client_ca) {
  std::string pem = read_pem_file(client_ca, "client CA file");
  if (!certificate_of(pem)) {
    throw std::runtime_error("the client CA file " + client_ca.string() +
                             " holds no PEM certificate");
  }
  return pem;
}

Certificate make_self_signed_certificate(std::string_view server_uuid, std::string_view host,
                                         const std::optional<std::string>& key_pem) {
  // A kept key that does not load is an error and is not silently replaced by a new one, which
  // would break clients that pin the public key. key_of has emptied the error queue by then, so
  // the message ends in "no reason given".
  KeyPtr key(key_pem ? key_of(*key_pem) : KeyPtr(EVP_EC_gen("P-256")));
  check(key != nullptr, key_pem ? "the kept key" : "EC key");

  CertPtr certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* cert = certificate.get();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  check(X509_set_version(cert, 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // A first byte of 0xFF becomes 0x7F, which keeps the number below 2^127 and its encoding free of
  // a leading zero byte.
  serial[0] &= 0x7F;  // a positive number
  BIGNUM* serial_number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(serial_number != nullptr && BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert)),
        "serial number");
  BN_free(serial_number);
  constexpr long ten_years = 10L * 365 * 24 * 3600;
  // The start lies an hour back, so a client whose clock runs somewhat behind does not see a
  // certificate from the future. The end is 3650 days from now, which leaves out leap days and so
  // falls slightly short of ten calendar years.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), ten_years) != nullptr,
        "validity");
  check(X509_set_pubkey(cert, key.get()) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn(self_signed_common_name);
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Zelvo SiLA 2 server"),
                                   -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                       0) == 1,
        "subject");
  // Issuer and subject are the same name, as a self-signed certificate needs; the subject must
  // therefore be complete before this line.
  check(X509_set_issuer_name(cert, name) == 1, "issuer");

  std::string names = "DNS:" + cn + ",DNS:localhost,IP:127.0.0.1,IP:::1";
  if (const auto named = named_host(host); !named.empty()) {
    names += (is_ip_address(named) ? ",IP:" : ",DNS:") + named;
  }
  add_extension(cert, NID_subject_alt_name, names);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_key_identifier, "hash");
  add_text_extension(cert, server_uuid_extension, server_uuid);
  // Signing comes last because the signature covers all fields and extensions; a change after it
  // would make the certificate invalid.
  check(X509_sign(cert, key.get(), EVP_sha256()) > 0, "signature");

  return {.certificate_pem =
              pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); }, "certificate PEM"),
          .private_key_pem = pem_of(
              [&](BIO* bio) {
                // The null cipher writes the key unencrypted, which key_of needs, as it refuses a
                // key behind a passphrase.
                return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr);
              },
              "key PEM")};
}

}  // namespace zelvo::sila
