// The self-signed certificate a server keeps in its place (see server_state.hpp) from one start
// to the next, so that a client that trusts the certificate file keeps trusting the server: it is
// read at start and used while it can serve, else made anew, for the key kept there when that
// loads (a client that pins the public key keeps trusting the server too), else for a new key.
// It is made anew when either file is missing or unreadable, the key is not the certificate's,
// it is for another server UUID or does not name the listening host, or fewer than
// `renew_before` of its validity remain; while the server serves, a RenewalWatch checks it again.
//
// Errors: std::system_error naming the path when a file cannot be written; a file that cannot be
// read is made anew (logged). Thread safety: keep_self_signed() may run on any thread; each
// RenewalWatch owns one thread (below).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sila/server_state.hpp"
#include "sila/tls.hpp"

namespace zelvo::sila {

/// When the self-signed certificate is made anew, and the clock it is judged by.
struct RenewalRule {
  /// Made anew when less than this of its validity remains.
  std::chrono::hours renew_before{30 * 24};
  /// How often a serving server checks it (RenewalWatch).
  std::chrono::milliseconds check_every{std::chrono::hours{1}};
  /// How often the server's TLS reads the files again for new connections, so that they get a
  /// renewed certificate this long after it was written at most.
  std::chrono::seconds reload_every{60};
  /// The time its validity is judged at; tests move it on.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

/// The certificate and whether it has just been made.
struct KeptCertificate {
  Certificate certificate;
  bool made = false;
};

/// The self-signed certificate of the server `server_uuid` listening on `host`, kept at
/// `place.certificate` with its key at `place.private_key` (mode 0600): the one there when it
/// can serve, else one made and written now (logged with the reason).
KeptCertificate keep_self_signed(const StatePlace& place, std::string_view server_uuid,
                                 std::string_view host, const RenewalRule& rule);

/// Checks the kept certificate every `rule.check_every` with keep_self_signed() and calls
/// `renewed` with the new certificate's PEM text after each renewal, on its own thread. A
/// failure to write is logged as an error and tried again at the next check.
/// Threads: the constructor starts the thread, the destructor stops and joins it (within a
/// check's time); `renewed` runs on it and must not destroy the watch.
class RenewalWatch {
 public:
  RenewalWatch(StatePlace place, std::string server_uuid, std::string host, RenewalRule rule,
               std::function<void(const std::string&)> renewed);
  ~RenewalWatch();
  RenewalWatch(const RenewalWatch&) = delete;
  RenewalWatch& operator=(const RenewalWatch&) = delete;

 private:
  void run();

  const StatePlace place_;
  const std::string server_uuid_;
  const std::string host_;
  const RenewalRule rule_;
  const std::function<void(const std::string&)> renewed_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is there
};

}  // namespace zelvo::sila
