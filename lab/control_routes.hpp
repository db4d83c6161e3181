// The routes of the page that log in and out and change something on a shaker, over the
// ShakerControl of the server links:
//
//   GET  /api/session                   {"control", "login", "user", "csrf"}
//   POST /api/login                     {"user", "password"} -> 200 {"user", "csrf"} + cookie
//   POST /api/logout                    -> 204
//   POST /api/shakers/ID/stop           X-CSRF-Token -> 200 {"done": true} | 409 {"error"}
//   POST /api/shakers/ID/temperature-off
//
// By default nothing may be changed: every POST is refused with 403 and the session says
// "control": false. With control allowed, a user logs in by password (the users file) and gets
// the cookie zelvo_lab_session (HttpOnly, Secure, SameSite=Strict), or is the subject CN of the
// client certificate the TLS layer has verified (when it is a user name). A changing request must
// carry the session's CSRF token in X-CSRF-Token, and an Origin header, when it has one, must be
// the page's own (the scheme it is served with and the Host it was asked for). Every error body is
// JSON
// {"error": "..."}. Wrong logins are logged with the user name and the peer's address, never a
// password, and a row of them from one address slows that address down (LoginThrottle): a
// second login from it while one waits is refused with 429.
//
// Threads: the handlers run on the HTTP server's threads, side by side; a ControlRoutes must
// outlive the server it was added to. Sessions and the throttle lock themselves; the options
// do not change.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "lab/lab_model.hpp"
#include "lab/login_throttle.hpp"
#include "lab/sessions.hpp"
#include "lab/shaker_control.hpp"
#include "lab/users.hpp"

namespace zelvo::lab {

struct ControlOptions {
  /// Whether a logged-in user may change anything at all.
  bool allow_control = false;
  /// The users who log in by password; null: no password logins.
  const Users* users = nullptr;
  /// Users are the subject CN of their verified client certificate.
  bool certificate_login = false;
  SessionOptions sessions{};
};

class ControlRoutes {
 public:
  /// `users`, `model` and `control` must outlive this.
  ControlRoutes(ControlOptions options, const LabModel& model, ShakerControl& control);

  friend void add_control_routes(httplib::Server& server, ControlRoutes& routes);

 private:
  enum class Login { password, certificate };
  // Who sent a request, when anyone logged in did.
  struct Caller {
    std::string user;
    std::string csrf;
    Login login;
  };

  std::optional<Caller> caller(const httplib::Request& request);
  void session(const httplib::Request& request, httplib::Response& response);
  void login(const httplib::Request& request, httplib::Response& response);
  void logout(const httplib::Request& request, httplib::Response& response);
  using Action = ControlOutcome (ShakerControl::*)(std::string_view);
  void act(const httplib::Request& request, httplib::Response& response, Action action,
           std::string_view what);

  const ControlOptions options_;
  const LabModel& model_;
  ShakerControl& control_;
  Sessions sessions_;
  LoginThrottle throttle_;
};

/// Adds the routes above of `routes` to `server`, before it serves.
void add_control_routes(httplib::Server& server, ControlRoutes& routes);

}  // namespace zelvo::lab
