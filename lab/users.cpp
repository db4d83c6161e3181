// The users file: scrypt hashes from OpenSSL, read and written whole.
#include "lab/users.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "support/bounded_file.hpp"

namespace zelvo::lab {
namespace {

// Turns passwords into scrypt hash lines and checks them again, reading and replacing the users
// file as a whole. Reading goes from bounded text through parse_users, which checks each line's
// hash with parse_hash, into a map that verify() searches. add_user takes the same parsed lines,
// changes or appends one, and hands the joined text to write_whole. Hashes stay as text in the map
// and are parsed again at each check, so a line's own cost and key length decide how it is
// verified.
constexpr std::size_t kMaxUsersFileBytes = 1024 * 1024;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;

// The cost of new hashes, and the bounds of what a line may ask for.
struct ScryptCost {
  std::uint64_t n = std::uint64_t{1} << 15;
  std::uint64_t r = 8;
  std::uint64_t p = 1;
};
// The bound applies to 128 * N * r * p. The default cost gives 128 * 32768 * 8 * 1 = 32 MiB; N =
// 2^20 with r = 8 and p = 1 reaches exactly 1 GiB and is still accepted, while p = 2 is refused.
constexpr std::uint64_t kMaxScryptMemory = std::uint64_t{1} << 30;

// One parsed hash.
struct Hash {
  ScryptCost cost{};
  std::vector<unsigned char> salt{};
  std::vector<unsigned char> key{};
};

std::string base64(const std::vector<unsigned char>& bytes) {
  // Four characters for each started group of three bytes: a 16-byte salt takes 24 characters, a
  // 32-byte key 44.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Empty text must be refused here, since the padding count below looks at the last two
  // characters.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as bytes.
  const auto padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  // For a 16-byte salt, 24 characters decode to 18 bytes with two '=' at the end, so 16 remain.
  bytes.resize(static_cast<std::size_t>(decoded) - padding);
  return bytes;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: from_chars stops at the first other character, so "8x" leaves
  // `end` short of the end. A sign, empty text or a value beyond 64 bits is refused too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept, so there is one
// more part than separators, and empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    // For the last part `end` is npos, and substr cuts the oversized count to what is left.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<Hash> parse_hash(std::string_view text) {
  const auto parts = split(text, '$');
  if (parts.size() != 6 || parts[0] != "scrypt") return std::nullopt;
  const auto n = number(parts[1]), r = number(parts[2]), p = number(parts[3]);
  if (!n || !r || !p) return std::nullopt;
  // scrypt is defined only for an N that is a power of two above 1; such a number has a single bit
  // set, so N & (N - 1) is 0.
  const bool power_of_two = *n >= 2 && (*n & (*n - 1)) == 0;
  // The single limits come before the product so that it cannot wrap: at most 2^7 * 2^24 * 2^6 *
  // 2^6 = 2^43, well within 64 bits.
  if (!power_of_two || *n > (std::uint64_t{1} << 24) || *r < 1 || *r > 64 || *p < 1 || *p > 64 ||
      128 * *n * *r * *p > kMaxScryptMemory) {
    return std::nullopt;
  }
  auto salt = from_base64(parts[4]);
  auto key = from_base64(parts[5]);
  if (!salt || !key || salt->empty() || key->size() < 16 || key->size() > 64) return std::nullopt;
  return Hash{
      .cost = {.n = *n, .r = *r, .p = *p}, .salt = std::move(*salt), .key = std::move(*key)};
}

std::vector<unsigned char> scrypt(std::string_view password, const std::vector<unsigned char>& salt,
                                  const ScryptCost& cost, std::size_t key_bytes) {
  std::vector<unsigned char> key(key_bytes);
  // Room for scrypt's 128 * N * r * p bytes and its own bookkeeping.
  const std::uint64_t memory = 128 * cost.n * cost.r * cost.p + (std::uint64_t{1} << 20);
  if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), cost.n, cost.r,
                     cost.p, memory, key.data(), key.size()) != 1) {
    throw std::runtime_error("scrypt failed");
  }
  return key;
}

std::string hash_text(const Hash& hash) {
  return "scrypt$" + std::to_string(hash.cost.n) + "$" + std::to_string(hash.cost.r) + "$" +
         std::to_string(hash.cost.p) + "$" + base64(hash.salt) + "$" + base64(hash.key);
}

// One line of a users file: a user, or nothing (blank or a comment).
struct UserLine {
  std::string text;
  std::optional<std::string> name{};
};

// Keeps blank lines and comments as entries without a name, so that add_user can write them back
// in place. The first wrong line ends the parse with an exception, so callers see either the
// complete file or none of it.
std::vector<UserLine> parse_users(std::string_view content, const std::string& file) {
  std::vector<UserLine> lines;
  std::map<std::string, std::size_t, std::less<>> line_of_name;
  std::size_t number = 0;
  for (std::string_view text : split(content, '\n')) {
    ++number;
    // Builds the exception but leaves throwing to the caller; it holds `number` by reference and
    // so names the current line.
    const auto fault = [&](const std::string& cause) {
      return UsersFileError(file + ":" + std::to_string(number) + ": " + cause);
    };
    UserLine line{.text = std::string(text)};
    if (text.empty() || text.front() == '#') {
      lines.push_back(std::move(line));
      continue;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) throw fault("no ':' (a line is NAME:HASH)");
    const std::string_view name = text.substr(0, colon);
    if (!is_user_name(name)) {
      throw fault("not a user name before ':' (1 to 64 of A-Z a-z 0-9 . _ -)");
    }
    if (!parse_hash(text.substr(colon + 1))) {
      throw fault("the hash of " + std::string(name) + " is not scrypt$N$r$p$SALT$KEY");
    }
    // emplace leaves an existing entry alone, so `first` still holds the line where the name first
    // appeared.
    if (const auto [first, fresh] = line_of_name.emplace(name, number); !fresh) {
      throw fault(std::string(name) + " is given twice (first on line " +
                  std::to_string(first->second) + ")");
    }
    line.name = std::string(name);
    lines.push_back(std::move(line));
  }
  // The newline that ends the last line starts no line of its own.
  if (!lines.empty() && lines.back().text.empty()) lines.pop_back();
  return lines;
}

std::string read_users_file(const std::filesystem::path& path) {
  try {
    return support::read_bounded_file(path, "users file",
                                      {.max_bytes = kMaxUsersFileBytes, .regular_only = true});
  } catch (const std::runtime_error& failure) {
    // UsersFileError derives from std::invalid_argument, not std::runtime_error, so the failure is
    // converted to the type the callers of this module expect.
    throw UsersFileError(failure.what());
  }
}

void write_whole(const std::filesystem::path& path, const std::string& content) {
  // The temporary lies in the target's own folder because rename cannot cross file systems.
  // mkostemp overwrites the six X in this string with the name it chose.
  std::string temporary = path.string() + ".XXXXXX";
  const auto fail = [&](const std::string& what) {
    return UsersFileError("cannot write the users file " + path.string() + ": " + what + ": " +
                          std::system_category().message(errno));
  };
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) throw fail("cannot make a temporary file");
  bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  for (std::size_t done = 0; written && done < content.size();) {
    const ::ssize_t got = ::write(fd, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A short write is no failure: the loop goes on from `done`. A return of 0 ends it as one,
    // since it would otherwise spin.
    written = got > 0;
    if (written) done += static_cast<std::size_t>(got);
  }
  // The data is flushed before the rename, so that the users file's name is not given to content
  // still unwritten.
  written = written && ::fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // unlink may change errno, which fail() reads for its message, so the cause is put back.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    throw fail(written ? "cannot replace it" : "cannot write a temporary file");
  }
}

// A password nobody knows, for the stand-in hash.
std::string random_text() {
  std::vector<unsigned char> bytes(kKeyBytes);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a password");
  }
  return base64(bytes);
}

}  // namespace

// The allowed set also protects the file format: without ':', '#' or a newline, a name cannot end
// early, turn its line into a comment or start another line.
bool is_user_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string hash_password(std::string_view password) {
  Hash hash{.salt = std::vector<unsigned char>(kSaltBytes)};
  if (RAND_bytes(hash.salt.data(), static_cast<int>(hash.salt.size())) != 1) {
    throw std::runtime_error("no random bytes for a salt");
  }
  hash.key = scrypt(password, hash.salt, hash.cost, kKeyBytes);
  return hash_text(hash);
}

bool password_matches(std::string_view hash_text, std::string_view password) {
  const auto hash = parse_hash(hash_text);
  if (!hash) return false;
  // Derives with the stored salt, cost and key length instead of the current defaults, so older or
  // differently tuned lines still match and both keys have equal length for the comparison.
  const auto key = scrypt(password, hash->salt, hash->cost, hash->key.size());
  return CRYPTO_memcmp(key.data(), hash->key.data(), key.size()) == 0;
}

Users Users::read(const std::filesystem::path& path) {
  const std::string content = read_users_file(path);
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw UsersFileError(path.string() + " is writable by others than its owner");
  }
  Users users;
  users.stand_in_ = hash_password(random_text());
  for (const UserLine& line : parse_users(content, path.string())) {
    // Skips the name and its colon: for "anna:scrypt$..." the hash starts at index 5.
    if (line.name) users.hashes_.emplace(*line.name, line.text.substr(line.name->size() + 1));
  }
  return users;
}

bool Users::verify(std::string_view name, std::string_view password) const {
  // The stand-in takes an unknown name as long as a wrong password.
  const auto found = hashes_.find(name);
  const bool matches =
      password_matches(found != hashes_.end() ? found->second : stand_in_, password);
  return found != hashes_.end() && matches;
}

void add_user(const std::filesystem::path& path, std::string_view name, std::string_view password) {
  if (!is_user_name(name)) {
    throw UsersFileError("'" + std::string(name) +
                         "' is not a user name (1 to 64 of A-Z a-z 0-9 . _ -)");
  }
  std::error_code unused;
  std::vector<UserLine> lines;
  if (std::filesystem::exists(path, unused))
    lines = parse_users(read_users_file(path), path.string());
  const std::string line = std::string(name) + ":" + hash_password(password);
  const auto same = std::find_if(lines.begin(), lines.end(),
                                 [&](const UserLine& each) { return each.name == name; });
  // A known user keeps their place in the file; a new one goes to the end.
  if (same != lines.end()) {
    same->text = line;
  } else {
    lines.push_back({.text = line, .name = std::string(name)});
  }
  std::string content;
  // Every line gets a newline, and parse_users drops the empty piece after the last one, so
  // repeated rewrites add no blank lines.
  for (const UserLine& each : lines) content += each.text + "\n";
  write_whole(path, content);
}

}  // namespace zelvo::lab
