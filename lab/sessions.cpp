// Sessions in a map under one lock; ids and tokens from OpenSSL's random generator.
#include "lab/sessions.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace zelvo::lab {
namespace {

// Issues, renews and ends sessions held in one map, and derives tokens for users who have none. No
// timer ends a session: open() sweeps out the idle ones and find() drops an idle one it meets.
// Callers get copies, so nothing they hold points into the map once the lock is released.
constexpr std::size_t kSecretBytes = 32;

std::string hex(const unsigned char* bytes, std::size_t count) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::string random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes for a session");
  }
  return hex(bytes.data(), count);
}

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sessions::Sessions(SessionOptions options)
    : options_(std::move(options)), secret_(random_hex(kSecretBytes)) {}

Session Sessions::open(std::string user) {
  Session session{
      .id = random_hex(kSecretBytes), .user = std::move(user), .csrf = random_hex(kSecretBytes)};
  const auto now = options_.now();
  const std::lock_guard lock(mutex_);
  // Sweeping before the limit check keeps ended sessions from costing a live one its place.
  std::erase_if(live_, [&](const auto& each) {
    return now - each.second.last_used >= options_.idle_timeout;
  });
  if (live_.size() >= options_.max_sessions) {
    live_.erase(std::min_element(live_.begin(), live_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    }));
  }
  live_.emplace(session.id, Live{.session = session, .last_used = now});
  return session;
}

std::optional<Session> Sessions::find(std::string_view id) {
  const auto now = options_.now();
  const std::lock_guard lock(mutex_);
  const auto found = live_.find(id);
  if (found == live_.end()) return std::nullopt;
  // Reaching the timeout exactly already ends the session: with 8 h, one last used 28800 s ago is
  // gone.
  if (now - found->second.last_used >= options_.idle_timeout) {
    live_.erase(found);
    return std::nullopt;
  }
  found->second.last_used = now;
  return found->second.session;
}

void Sessions::close(std::string_view id) {
  const std::lock_guard lock(mutex_);
  if (const auto found = live_.find(id); found != live_.end()) live_.erase(found);
}

std::string Sessions::certificate_token(std::string_view user) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  // The key is the secret's 64-character hex text. SHA-256 gives 32 bytes, so the token has 64
  // characters; another Sessions object draws another secret and gives other tokens.
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac.data(), &size);
  return hex(mac.data(), size);
}

}  // namespace zelvo::lab
