// The login sessions of the lab view: a session id for the cookie (256 random bits, hex) with
// a CSRF token of its own (256 random bits), ending after an idle time. At most max_sessions
// live at once; a login beyond them ends the session idle the longest.
//
// A user logged in by a client certificate has no session; their CSRF token is made from the
// user name and a secret of the process (certificate_token), the same for every request.
//
// Threads: any thread may call any member; `mutex_` (a leaf) guards the sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::lab {

struct Session {
  std::string id;    ///< the cookie's value
  std::string user;  ///< who logged in
  std::string csrf;  ///< the token every changing request must carry
};

struct SessionOptions {
  /// A session not used for this long has ended.
  std::chrono::seconds idle_timeout = std::chrono::hours{8};
  std::size_t max_sessions = 1000;
  /// The clock of the idle times (a test's own).
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class Sessions {
 public:
  explicit Sessions(SessionOptions options = {});

  /// A new session of `user`.
  Session open(std::string user);
  /// The live session `id`, its idle time starting again; absent when there is none or it has
  /// ended.
  std::optional<Session> find(std::string_view id);
  /// Ends the session `id` (nothing when there is none).
  void close(std::string_view id);

  /// The CSRF token of `user` logged in by a client certificate.
  std::string certificate_token(std::string_view user) const;

 private:
  struct Live {
    Session session;
    std::chrono::steady_clock::time_point last_used;
  };

  const SessionOptions options_;
  const std::string secret_;                         // for certificate_token
  std::mutex mutex_;                                 // a leaf
  std::map<std::string, Live, std::less<>> live_{};  // by id; guarded by mutex_
};

/// `count` random bytes as lower-case hex. Throws std::runtime_error when OpenSSL has none.
std::string random_hex(std::size_t count);

/// Whether `a` equals `b`, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace zelvo::lab
