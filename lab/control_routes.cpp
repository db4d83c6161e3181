// The login and control routes: who is asking, whether they may, then the request itself.
#include "lab/control_routes.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace zelvo::lab {
namespace {

// Answers the page's session, login, logout and shaker requests, each handler stopping at the
// first check that fails. The three POST handlers first test that control is allowed, then the
// origin. A login then passes the throttle and the password check before a session is opened; its
// id goes into the cookie and its CSRF token into the body. A shaker request finds its user
// through caller(), by certificate or cookie, and must send that token back before ShakerControl
// is called.
constexpr std::string_view kCookie = "zelvo_lab_session";

// Bytes that are not valid UTF-8, say in a message passed on from a shaker, are replaced; with the
// default handler dump() would throw on them.
void reply(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json");
}

// Returns nothing, so a handler can refuse and leave in one statement.
void refuse(httplib::Response& response, int status, std::string_view why) {
  reply(response, status, {{"error", why}});
}

// The value of the cookie `name` in the request's Cookie header; empty when it has none.
std::string cookie(const httplib::Request& request, std::string_view name) {
  // This copy must outlive the loop: the views below point into it.
  const std::string header = request.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    // For "a=1; zelvo_lab_session=xy" the first round takes "a=1" and leaves "
    // zelvo_lab_session=xy"; the second strips the space and returns "xy".
    const auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    // Without the test for npos, end + 1 would wrap to 0 and the last pair would be read forever.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    // The '=' must follow at once, so that a longer name such as zelvo_lab_session2 does not
    // match.
    if (pair.starts_with(name) && pair.substr(name.size()).starts_with('=')) {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return {};
}

// Whether the request comes from the page itself: no Origin (not a browser's cross-site
// request), or the origin the page is served under.
bool same_origin(const httplib::Request& request) {
  if (!request.has_header("Origin")) return true;
  const std::string scheme = request.ssl != nullptr ? "https://" : "http://";
  return request.get_header_value("Origin") == scheme + request.get_header_value("Host");
}

// The subject CN of the client certificate the TLS layer verified; empty when there is none.
std::string certificate_user(const httplib::Request& request) {
  // X509_V_OK is also the result when the client sent no certificate, hence the null check further
  // down.
  if (request.ssl == nullptr || SSL_get_verify_result(request.ssl) != X509_V_OK) return {};
  // Takes a reference of its own, which X509_free gives back once the name has been copied out.
  X509* certificate = SSL_get1_peer_certificate(request.ssl);
  if (certificate == nullptr) return {};
  std::string name(256, '\0');
  const int size = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                             name.data(), static_cast<int>(name.size()));
  X509_free(certificate);
  // The call gives -1 when the subject has no CN, which becomes an empty name; a CN of five
  // characters cuts the buffer from 256 to 5.
  name.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return is_user_name(name) ? name : std::string{};
}

// A name for the log: the user name as given when it could be one, else a placeholder, so that
// nothing a client sends can break a log line.
std::string logged_name(std::string_view name) {
  return is_user_name(name) ? "'" + std::string(name) + "'" : "(not a user name)";
}

}  // namespace

// Since options is moved from first, sessions_ reads the member options_. This relies on options_
// being declared before sessions_ in the class.
ControlRoutes::ControlRoutes(ControlOptions options, const LabModel& model, ShakerControl& control)
    : options_(std::move(options)),
      model_(model),
      control_(control),
      sessions_(options_.sessions) {}

void add_control_routes(httplib::Server& server, ControlRoutes& routes) {
  using httplib::Request;
  using httplib::Response;
  // The handlers keep a reference to routes, not a copy. The group ([^/]+) in the shaker paths is
  // the id that act() reads as matches[1].
  server
      .Get("/api/session", [&routes](const Request& request,
                                     Response& response) { routes.session(request, response); })
      .Post("/api/login", [&routes](const Request& request,
                                    Response& response) { routes.login(request, response); })
      .Post("/api/logout", [&routes](const Request& request,
                                     Response& response) { routes.logout(request, response); })
      .Post(R"(/api/shakers/([^/]+)/stop)",
            [&routes](const Request& request, Response& response) {
              routes.act(request, response, &ShakerControl::stop_shaking, "stop the shake of");
            })
      .Post(R"(/api/shakers/([^/]+)/temperature-off)",
            [&routes](const Request& request, Response& response) {
              routes.act(request, response, &ShakerControl::switch_off_temperature,
                         "switch off the temperature control of");
            });
}

// A verified certificate goes before the cookie: a request with both acts as the certificate's
// user. One without a usable CN falls through to the cookie.
std::optional<ControlRoutes::Caller> ControlRoutes::caller(const httplib::Request& request) {
  if (options_.certificate_login) {
    if (std::string user = certificate_user(request); !user.empty()) {
      // Fetched before user is moved into the Caller.
      std::string csrf = sessions_.certificate_token(user);
      return Caller{.user = std::move(user), .csrf = std::move(csrf), .login = Login::certificate};
    }
  }
  const std::string id = cookie(request, kCookie);
  if (id.empty()) return std::nullopt;
  auto session = sessions_.find(id);
  if (!session) return std::nullopt;
  return Caller{.user = session->user, .csrf = session->csrf, .login = Login::password};
}

// Answers 200 even when nobody is logged in, with login, user and csrf left null. A reloaded page
// can get its token again here.
void ControlRoutes::session(const httplib::Request& request, httplib::Response& response) {
  nlohmann::json body{{"control", options_.allow_control},
                      {"login", nullptr},
                      {"user", nullptr},
                      {"csrf", nullptr}};
  if (options_.allow_control) {
    if (const auto who = caller(request)) {
      body["login"] = who->login == Login::password ? "password" : "certificate";
      body["user"] = who->user;
      body["csrf"] = who->csrf;
    }
  }
  reply(response, 200, body);
}

void ControlRoutes::login(const httplib::Request& request, httplib::Response& response) {
  if (!options_.allow_control) return refuse(response, 403, "control is not allowed");
  if (!same_origin(request)) return refuse(response, 403, "the request comes from another site");
  if (options_.users == nullptr) return refuse(response, 403, "there is no login by password");
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so ends in the 400 below.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("user") || !body["user"].is_string() ||
      !body.contains("password") || !body["password"].is_string()) {
    return refuse(response, 400, "a login is a JSON object with user and password");
  }
  const auto user = body["user"].get<std::string>();
  const auto& address = request.remote_addr;
  // Taken before the password is looked at, so a throttled address learns nothing about it. The
  // attempt stays held through the delay and the check.
  auto attempt = throttle_.attempt(address);
  if (!attempt) {
    return refuse(response, 429, "too many wrong logins from this address: try again later");
  }
  // Blocks this server thread for the delay.
  std::this_thread::sleep_for(attempt->delay());
  const bool right = options_.users->verify(user, body["password"].get<std::string>());
  // Tells the throttle how the login went, on success as well as on failure.
  attempt->ended(right);
  if (!right) {
    spdlog::warn("wrong login for the user {} from {}", logged_name(user), address);
    // The same answer for an unknown user and a wrong password, so it does not tell which names
    // exist.
    return refuse(response, 401, "wrong user name or password");
  }
  const Session session = sessions_.open(user);
  spdlog::info("the user {} logged in from {}", logged_name(user), address);
  // HttpOnly hides the id from the page's scripts, which is why the CSRF token travels in the body
  // instead. With no Max-Age the browser drops the cookie when its own session ends.
  response.set_header("Set-Cookie", std::string(kCookie) + "=" + session.id +
                                        "; HttpOnly; Secure; SameSite=Strict; Path=/");
  reply(response, 200, {{"user", session.user}, {"csrf", session.csrf}});
}

void ControlRoutes::logout(const httplib::Request& request, httplib::Response& response) {
  if (!options_.allow_control) return refuse(response, 403, "control is not allowed");
  if (!same_origin(request)) return refuse(response, 403, "the request comes from another site");
  // A missing cookie is no error: logging out twice gives 204 both times.
  if (const std::string id = cookie(request, kCookie); !id.empty()) sessions_.close(id);
  // Max-Age=0 makes the browser delete the cookie; name and path must match those set at login. A
  // certificate user is recognised again at the next request.
  response.set_header("Set-Cookie", std::string(kCookie) +
                                        "=; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=0");
  response.status = 204;
}

void ControlRoutes::act(const httplib::Request& request, httplib::Response& response, Action action,
                        std::string_view what) {
  if (!options_.allow_control) return refuse(response, 403, "control is not allowed");
  if (!same_origin(request)) return refuse(response, 403, "the request comes from another site");
  const auto who = caller(request);
  if (!who) return refuse(response, 403, "not logged in");
  // Asked of certificate users too, since a browser presents a certificate, like a cookie, without
  // the page's doing. A missing header reads as an empty string.
  if (!same_secret(request.get_header_value("X-CSRF-Token"), who->csrf)) {
    return refuse(response, 403, "the request lacks the session's CSRF token");
  }
  const std::string id = request.matches[1];
  // Checked before the action, so an unknown id gives 404, while 409 means that ShakerControl did
  // not carry out the request.
  if (!model_.find(id)) return refuse(response, 404, "no such shaker");
  spdlog::info("the user {} asks to {} {}", logged_name(who->user), what, id);
  // Calls the member function the route chose, stop_shaking or switch_off_temperature; its message
  // becomes the error text when it was not done.
  const ControlOutcome outcome = (control_.*action)(id);
  if (!outcome.done) {
    spdlog::warn("refused to {} {}: {}", what, id, outcome.message);
    return refuse(response, 409, outcome.message);
  }
  reply(response, 200, {{"done", true}});
}

}  // namespace zelvo::lab
