// The kept self-signed certificate and its renewal.
#include "sila/self_signed.hpp"

#include <spdlog/spdlog.h>

#include <optional>

#include "sila/file_replace.hpp"
#include "support/bounded_file.hpp"

namespace zelvo::sila {
namespace {

// A kept file's text; absent (and why, logged) when it cannot be read.
std::optional<std::string> read_kept(const std::filesystem::path& path, std::string_view what) {
  std::error_code error;
  // A file that does not exist is ordinary at a first start, so it returns here without a warning;
  // only a file that exists but fails to read is logged.
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  try {
    return support::read_bounded_file(path, what,
                                      {.max_bytes = max_pem_file_bytes, .regular_only = true});
  } catch (const std::exception& failure) {
    spdlog::warn("[SILA] {}; a new one is made", failure.what());
    return std::nullopt;
  }
}

}  // namespace

KeptCertificate keep_self_signed(const StatePlace& place, std::string_view server_uuid,
                                 std::string_view host, const RenewalRule& rule) {
  auto key = read_kept(place.private_key, "private key");
  if (key && !is_private_key(*key)) {
    spdlog::warn("[SILA] The private key {} does not load; a new one is made",
                 place.private_key.string());
    // From here a key that does not load counts as missing: the certificate beside it is not
    // examined, and a new key is made.
    key.reset();
  }
  const auto certificate = read_kept(place.certificate, "certificate");
  std::string reason = "there is none";
  if (certificate && key) {
    const auto now = rule.now();
    // Judged at two times: with the default `renew_before` of 30 days, a certificate with 31 days
    // left is kept and one with 29 is made anew.
    const auto fault = self_signed_fault({.certificate_pem = *certificate, .private_key_pem = *key},
                                         server_uuid, host, now, now + rule.renew_before);
    if (!fault) {
      return {.certificate = {.certificate_pem = *certificate, .private_key_pem = *key}};
    }
    reason = *fault;
  } else if (certificate) {
    reason = "its key is missing";
  }
  const bool new_key = !key;
  auto made = make_self_signed_certificate(server_uuid, host, key);
  // A kept key's file is left untouched. A new key goes first: if writing the certificate then
  // fails, the next call finds a key that loads and makes a certificate for it.
  if (new_key) replace_file(place.private_key, made.private_key_pem, 0600);
  replace_file(place.certificate, made.certificate_pem);
  spdlog::info("[SILA] Self-signed certificate written to {} ({}; {})", place.certificate.string(),
               reason, new_key ? "a new key" : "the key kept");
  return {.certificate = std::move(made), .made = true};
}

RenewalWatch::RenewalWatch(StatePlace place, std::string server_uuid, std::string host,
                           RenewalRule rule, std::function<void(const std::string&)> renewed)
    : place_(std::move(place)),
      server_uuid_(std::move(server_uuid)),
      host_(std::move(host)),
      rule_(std::move(rule)),
      renewed_(std::move(renewed)),
      thread_([this] { run(); }) {}

RenewalWatch::~RenewalWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a check in progress, its `renewed` call included, so the caller must not hold a lock
  // that `renewed` takes; Server::shutdown() resets the watch before it locks
  // `announcement_mutex`.
  thread_.join();
}

void RenewalWatch::run() {
  std::unique_lock lock(mutex_);
  // False means `check_every` has passed without a stop, so the first check comes one interval
  // after the start. The predicate is tested before sleeping, so a stop set during a check ends
  // the loop at once.
  while (!wake_.wait_for(lock, rule_.check_every, [this] { return stopping_; })) {
    // Files are read and written without the lock, so the destructor can set `stopping_`
    // meanwhile.
    lock.unlock();
    try {
      const auto kept = keep_self_signed(place_, server_uuid_, host_, rule_);
      if (kept.made) renewed_(kept.certificate.certificate_pem);
    } catch (const std::exception& failure) {
      // An exception that left the thread's function would end the process.
      spdlog::error("[SILA] The self-signed certificate is not renewed: {}", failure.what());
    }
    lock.lock();
  }
}

}  // namespace zelvo::sila
