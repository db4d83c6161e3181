// The channels to the SiLA servers and the certificates they are trusted by, with OpenSSL's
// libcrypto for reading certificates and their fingerprints.
#include "lab/trust.hpp"

#include <fcntl.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

namespace zelvo::lab {
namespace {

// Far more than any CA bundle or pin file holds; a bound on what a wrong file makes the lab read.
constexpr std::uintmax_t max_file_bytes = 4 * 1024 * 1024;

// The size is checked before anything is read, and each failure names the path in a
// std::invalid_argument. An empty file yields empty text: inserting nothing sets the failbit of
// `text`, not of `in`.
std::string read_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) throw std::invalid_argument("cannot read " + path.string() + ": " + error.message());
  if (size > max_file_bytes) {
    throw std::invalid_argument("cannot read " + path.string() + ": larger than " +
                                std::to_string(max_file_bytes) + " bytes");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::invalid_argument("cannot read " + path.string());
  return text.str();
}

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// The certificates of the PEM text `pem`, in order; none when it holds none.
std::vector<Certificate> certificates_of(const std::string& pem) {
  std::vector<Certificate> found;
  BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (text == nullptr) return found;
  // Each certificate read is a new object that `found` takes over. The loop stops at the first
  // null, whether the text has ended or a block does not parse, and keeps those read before.
  while (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
    found.emplace_back(certificate);
  }
  BIO_free(text);
  // The read past the last certificate leaves "no start line" in this thread's error queue.
  ERR_clear_error();
  return found;
}

std::string fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  X509_digest(certificate, EVP_sha256(), digest, &digest_size);
  // Base64 turns each 3 bytes, or part of them, into 4 characters, and EVP_EncodeBlock adds a NUL.
  // For SHA-256's 32 bytes that is 4 * 11 + 1 = 45; the resize drops the NUL, and removing the one
  // '=' leaves 43.
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                      static_cast<int>(digest_size));
  base64.resize(static_cast<std::size_t>(written));
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  return "SHA256:" + base64;
}

// Only the first certificate counts, so a chain is known by the certificate at its head.
std::optional<std::string> fingerprint_of(const std::string& pem) {
  const auto certificates = certificates_of(pem);
  if (certificates.empty()) return std::nullopt;
  return fingerprint(certificates.front().get());
}

// The name a channel checks a certificate trusted for itself against: its first DNS name, else
// its subject's common name; empty when it has neither.
std::string certificate_name(const std::string& pem) {
  const auto certificates = certificates_of(pem);
  if (certificates.empty()) return {};
  X509* certificate = certificates.front().get();
  std::string name;
  // Returns a decoded copy that must be freed here, or null when the certificate has no such
  // extension; the loop and GENERAL_NAMES_free both accept null.
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* alternative = sk_GENERAL_NAME_value(alternatives, i);
    if (alternative->type != GEN_DNS) continue;
    const ASN1_IA5STRING* dns = alternative->d.dNSName;
    // The data still belongs to `alternatives`, so it is copied before that is freed.
    name.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                static_cast<std::size_t>(ASN1_STRING_length(dns)));
    break;
  }
  GENERAL_NAMES_free(alternatives);
  if (!name.empty()) return name;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  unsigned char* common_name = nullptr;
  // OpenSSL allocates the UTF-8 text, hence OPENSSL_free after the copy; a negative length means
  // the conversion failed.
  const int length = ASN1_STRING_to_UTF8(
      &common_name, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) return {};
  name.assign(reinterpret_cast<const char*>(common_name), static_cast<std::size_t>(length));
  OPENSSL_free(common_name);
  return name;
}

// Throws std::invalid_argument unless `key_pem` is the private key of the certificate
// `certificate_pem`.
void check_key_pair(const std::string& certificate_pem, const std::string& key_pem,
                    const std::filesystem::path& key_path) {
  const auto certificates = certificates_of(certificate_pem);
  BIO* text = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key =
      text != nullptr ? PEM_read_bio_PrivateKey(text, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(text);
  // front() needs at least one certificate, which read_certificates() has made sure of before the
  // constructor calls this.
  const bool matches =
      key != nullptr && X509_check_private_key(certificates.front().get(), key) == 1;
  EVP_PKEY_free(key);
  if (!matches) {
    throw std::invalid_argument(key_path.string() +
                                " holds no private key of the client certificate");
  }
}

// Returns the file's text unchanged once at least one certificate in it parses.
std::string read_certificates(const std::filesystem::path& path) {
  auto pem = read_file(path);
  if (certificates_of(pem).empty()) {
    throw std::invalid_argument(path.string() + " holds no certificate");
  }
  return pem;
}

// Takes the cause from errno, so a caller that cleans up first has to put errno back.
[[noreturn]] void throw_system_error(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Writes `text` to `path` whole: into a new file of mode 0600 beside it, renamed over it.
void replace_private_file(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      throw std::system_error(error, "cannot make the folder " + path.parent_path().string());
    }
  }
  // mkstemp fills in the Xs in place. The file lies in the target's own folder because rename
  // replaces a file atomically only within one filesystem.
  std::string temporary = path.string() + ".XXXXXX";
  const int file = ::mkstemp(temporary.data());  // mode 0600
  if (file < 0) throw_system_error("cannot write", path);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(file, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) break;
    // A write may take only part of the text; the next round continues after it.
    done += static_cast<std::size_t>(wrote);
  }
  // fsync comes before the rename, so that after a crash the name does not point at contents that
  // never reached the disk.
  const bool written = done == text.size() && ::fsync(file) == 0;
  const int saved = errno;
  ::close(file);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // The cause is errno when the rename failed and the value saved before close() when the write
    // or fsync did. It is taken before unlink, which may overwrite errno.
    const int cause = written ? errno : saved;
    ::unlink(temporary.c_str());
    errno = cause;
    throw_system_error("cannot write", path);
  }
}

}  // namespace

std::string certificate_fingerprint(const std::string& pem) {
  auto found = fingerprint_of(pem);
  if (!found) throw UntrustedServer("no certificate to take the fingerprint of");
  return *found;
}

// Loads the trust file, then the client's certificate and key, then the pins, and throws when one
// of them is unusable. Without trust_announced it returns before the pin file is looked at.
Trust::Trust(TrustOptions options) : options_(std::move(options)) {
  if (options_.trust_file) {
    trusted_pem_ = read_certificates(*options_.trust_file);
    // Fingerprints of the whole bundle let own_certificate() recognise an announced certificate by
    // a lookup.
    for (const auto& certificate : certificates_of(trusted_pem_)) {
      trusted_fingerprints_.insert(fingerprint(certificate.get()));
    }
  }
  if (options_.client_certificate.has_value() != options_.client_key.has_value()) {
    throw std::invalid_argument("a client certificate needs its key, and a key its certificate");
  }
  if (options_.client_certificate) {
    client_certificate_pem_ = read_certificates(*options_.client_certificate);
    client_key_pem_ = read_file(*options_.client_key);
    check_key_pair(*client_certificate_pem_, *client_key_pem_, *options_.client_key);
  }
  if (!options_.trust_announced) return;
  if (options_.pins_file.empty()) {
    throw std::invalid_argument("trusting announced certificates needs a pin file");
  }
  std::error_code error;
  // Before the first pin there is no file: pins_ starts empty and confirm() has it written.
  if (!std::filesystem::exists(options_.pins_file, error)) return;
  const auto& file = options_.pins_file;
  const auto text = read_file(file);
  try {
    const auto pins = nlohmann::json::parse(text);
    for (const auto& [uuid, pin] : pins.at("pins").items()) {
      const auto pem = pin.at("certificate").get<std::string>();
      // The fingerprint is computed again from the certificate; the "sha256" entry that
      // write_pins() stores is not read back.
      const auto pinned = fingerprint_of(pem);
      if (!pinned) throw std::invalid_argument("the pin of " + uuid + " holds no certificate");
      pins_[uuid] = {.certificate_pem = pem, .fingerprint = *pinned};
    }
  } catch (const nlohmann::json::exception& failure) {
    throw std::invalid_argument("cannot read the pins " + file.string() + ": " + failure.what());
  } catch (const std::invalid_argument& failure) {
    throw std::invalid_argument("cannot read the pins " + file.string() + ": " + failure.what());
  }
}

// Finds the one certificate to trust for this server; the caller holds mutex_. Absent means that
// channel_for() falls back to the trust file, and UntrustedServer means that no channel may be
// made.
std::optional<std::string> Trust::own_certificate(const Endpoint& endpoint) const {
  const auto& announced = endpoint.announced_certificate;
  const auto announced_fingerprint = announced ? fingerprint_of(*announced) : std::nullopt;
  // The trust file is asked before the pins, so a renewed certificate that it holds is accepted
  // even when an older one is pinned.
  if (announced_fingerprint && trusted_fingerprints_.contains(*announced_fingerprint)) {
    return announced;
  }
  if (!options_.trust_announced || !endpoint.uuid) return std::nullopt;
  const auto pin = pins_.find(*endpoint.uuid);
  // With nothing announced, a certificate pinned earlier still identifies the server.
  if (!announced) {
    if (pin == pins_.end()) return std::nullopt;
    return pin->second.certificate_pem;
  }
  if (!announced_fingerprint) {
    throw UntrustedServer("the certificate that server " + *endpoint.uuid +
                          " announces does not parse");
  }
  // Fingerprints are compared rather than PEM text, so a different line layout of the same
  // certificate is no change.
  if (pin != pins_.end() && pin->second.fingerprint != *announced_fingerprint) {
    throw UntrustedServer("the certificate of server " + *endpoint.uuid + " has changed: pinned " +
                          pin->second.fingerprint + ", now " + *announced_fingerprint +
                          "; if the change is expected, remove its pin " + "from " +
                          options_.pins_file.string());
  }
  // Either the pin matches or there is none yet. A first certificate is used here without being
  // stored; pinning is left to confirm().
  return announced;
}

// Settles the credentials before making the channel: none when insecure, else the server's own
// certificate, else the trust file, else UntrustedServer. `arguments` is taken by value because a
// name override may be added.
std::shared_ptr<grpc::Channel> Trust::channel_for(const Endpoint& endpoint,
                                                  grpc::ChannelArguments arguments) {
  if (options_.insecure) {
    return grpc::CreateCustomChannel(endpoint.address(), grpc::InsecureChannelCredentials(),
                                     arguments);
  }
  grpc::SslCredentialsOptions ssl;
  if (client_certificate_pem_) {
    ssl.pem_cert_chain = *client_certificate_pem_;
    ssl.pem_private_key = *client_key_pem_;
  }
  std::optional<std::string> own;
  {
    // Only the look at pins_ needs the lock; the other members read here are set in the
    // constructor.
    const std::lock_guard lock(mutex_);
    own = own_certificate(endpoint);
  }
  if (own) {
    // As the only root, this certificate vouches for this server alone, and the rest of the trust
    // file plays no part in the channel.
    ssl.pem_root_certs = *own;
    // TLS compares the certificate's name with the target, and an address found by discovery need
    // not appear in it. The override makes the check use the certificate's own name.
    const auto name = certificate_name(*own);
    if (!name.empty()) arguments.SetSslTargetNameOverride(name);
  } else if (!trusted_pem_.empty()) {
    ssl.pem_root_certs = trusted_pem_;
  } else {
    throw UntrustedServer("no certificate trusts " + endpoint.address());
  }
  return grpc::CreateCustomChannel(endpoint.address(), grpc::SslCredentials(ssl), arguments);
}

// Stores the announced certificate as the server's pin when it has none. It does nothing in
// insecure mode, without trust_announced, or when the UUID or certificate is missing.
void Trust::confirm(const Endpoint& endpoint) {
  if (options_.insecure || !options_.trust_announced || !endpoint.uuid ||
      !endpoint.announced_certificate) {
    return;
  }
  const std::lock_guard lock(mutex_);
  // Throws for a changed certificate; nothing to pin for one the trust file holds.
  if (own_certificate(endpoint) != endpoint.announced_certificate) return;
  // The dereference holds because own_certificate() has already thrown for a certificate that does
  // not parse.
  const auto announced = *fingerprint_of(*endpoint.announced_certificate);
  // A pin found here already matches, so the file is not written again.
  if (trusted_fingerprints_.contains(announced) || pins_.contains(*endpoint.uuid)) return;
  pins_[*endpoint.uuid] = {.certificate_pem = *endpoint.announced_certificate,
                           .fingerprint = announced};
  spdlog::info("[LAB] Pinned the certificate {} of server {}", announced, *endpoint.uuid);
  write_pins();
}

// Rewrites the whole file from pins_, in the form the constructor reads: "pins", then the UUID,
// then "certificate". The caller holds mutex_, which also keeps two writes from overtaking each
// other.
void Trust::write_pins() const {
  auto pins = nlohmann::json::object();
  for (const auto& [uuid, pin] : pins_) {
    pins[uuid] = {{"certificate", pin.certificate_pem}, {"sha256", pin.fingerprint}};
  }
  replace_private_file(options_.pins_file, nlohmann::json{{"pins", pins}}.dump(2) + "\n");
}

}  // namespace zelvo::lab
