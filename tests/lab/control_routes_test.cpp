// The login and control routes on a real HTTP server of their own (port 0), over a fake
// ShakerControl: who may log in, which POSTs go through, and what the page is told.
#include "lab/control_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace zelvo::lab {
namespace {

using nlohmann::json;

// Answers every request with the outcome the test sets, and notes what was asked.
class FakeControl : public ShakerControl {
 public:
  // Called by the routes on one of the HTTP server's threads, not on the test's thread; both
  // overrides go through note(), so the list of calls and the answer are handled under one lock.
  ControlOutcome stop_shaking(std::string_view id) override { return note("stop", id); }
  ControlOutcome switch_off_temperature(std::string_view id) override {
    return note("temperature-off", id);
  }

  // Succeeds unless a test replaces it. The test writes it without the mutex, so it has to be set
  // before the request that should get it is sent.
  ControlOutcome outcome{.done = true, .message = ""};
  std::vector<std::string> asked;  // "stop t1"

 private:
  ControlOutcome note(std::string_view what, std::string_view id) {
    const std::lock_guard lock(mutex_);
    asked.push_back(std::string(what) + " " + std::string(id));
    return outcome;
  }
  // Held only inside note(), for requests served at the same time. The tests read `asked`
  // directly, after the replies they wait for have arrived.
  std::mutex mutex_;
};

// The routes of `options` served on 127.0.0.1 at a free port, over one tile "t1".
class Served {
 public:
  // The order matters: the tile and the routes are in place before the server listens, and binding
  // comes before the thread starts, so port_ is final by the time client() or origin() reads it.
  explicit Served(ControlOptions options) : routes_(std::move(options), model_, control) {
    model_.update("t1", [](ShakerView& view) { view.name = "Shaker 1"; });
    add_control_routes(server_, routes_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // A short test can get here before the thread has begun to listen. stop() has no effect on a
  // server that is not running yet, so without the wait join() could block for good.
  ~Served() {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    // Destroying a std::thread that is still joinable terminates the process, and the thread uses
    // server_, so it must have ended before the members go.
    thread_.join();
  }

  // A new client for each call, so no request inherits a connection or headers from an earlier
  // one; whatever identifies the session must be passed explicitly.
  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Public so that tests can set the outcome and read the calls. It is declared before routes_, as
  // is model_, because the constructor of routes_ takes both and members are initialised in the
  // order of declaration.
  FakeControl control;

 private:
  LabModel model_;
  ControlRoutes routes_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// One user, anna, with the password "right one".
class control_routes_test : public ::testing::Test {
 protected:
  control_routes_test() {
    add_user(dir_.path() / "users", "anna", "right one");
    users_ = Users::read(dir_.path() / "users");
  }
  // Points into the fixture, so a Served made from it must not outlive the test; as a local of the
  // test body it never does.
  ControlOptions allowed() const { return {.allow_control = true, .users = &users_}; }

  test::TempDir dir_;
  Users users_;
};

struct Reply {
  int status = 0;
  json body{};
  std::string cookie{};  // Set-Cookie
};

// A request that got no answer becomes status -1, which equals no HTTP status a test expects. A
// body that is not JSON, such as the empty one of a 204, gives a discarded value instead of an
// exception, so the status can still be checked.
Reply reply_of(const httplib::Result& result) {
  if (!result) return {.status = -1};
  return {.status = result->status,
          .body = json::parse(result->body, nullptr, false),
          .cookie = result->get_header_value("Set-Cookie")};
}

Reply post(httplib::Client client, const std::string& path, const httplib::Headers& headers,
           const std::string& body = "") {
  return reply_of(client.Post(path.c_str(), headers, body, "application/json"));
}

// Does not check the result itself: callers that go on to use the session look at the status or
// rely on the cookie and token being there.
Reply login(const Served& served, const std::string& user, const std::string& password) {
  return post(served.client(), "/api/login", {},
              json{{"user", user}, {"password", password}}.dump());
}

// The headers a page of `served` sends on a POST once logged in with `login`.
httplib::Headers logged_in(const Served& served, const Reply& login) {
  // A browser sends back only the name and value, so "zelvo_lab_session=abc; HttpOnly; ..." is cut
  // to "zelvo_lab_session=abc". The login must have succeeded, since its body has to hold the
  // token as a string.
  return {{"Cookie", login.cookie.substr(0, login.cookie.find(';'))},
          {"X-CSRF-Token", login.body["csrf"].get<std::string>()},
          {"Origin", served.origin()}};
}

TEST_F(control_routes_test, without_control_allowed_every_post_is_refused) {
  const Served served({.allow_control = false, .users = &users_});
  const auto session = served.client().Get("/api/session");
  ASSERT_TRUE(session);
  EXPECT_EQ(json::parse(session->body),
            json({{"control", false}, {"login", nullptr}, {"user", nullptr}, {"csrf", nullptr}}));
  for (const std::string path :
       {"/api/login", "/api/logout", "/api/shakers/t1/stop", "/api/shakers/t1/temperature-off"}) {
    // The credentials are the right ones, so the refusal of /api/login can only come from control
    // being off, not from a failed login.
    const Reply refused =
        post(served.client(), path, {}, json{{"user", "anna"}, {"password", "right one"}}.dump());
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(refused.body, json({{"error", "control is not allowed"}})) << path;
  }
  EXPECT_TRUE(served.control.asked.empty());
}

TEST_F(control_routes_test, a_login_opens_a_session_that_the_page_is_told_of) {
  const Served served(allowed());
  const Reply in = login(served, "anna", "right one");
  ASSERT_EQ(in.status, 200);
  EXPECT_EQ(in.body["user"], "anna");
  ASSERT_TRUE(in.body["csrf"].is_string());
  EXPECT_TRUE(in.cookie.starts_with("zelvo_lab_session=")) << in.cookie;
  EXPECT_NE(in.cookie.find("; HttpOnly; Secure; SameSite=Strict; Path=/"), std::string::npos);

  const auto session = served.client().Get("/api/session", logged_in(served, in));
  ASSERT_TRUE(session);
  EXPECT_EQ(
      json::parse(session->body),
      json(
          {{"control", true}, {"login", "password"}, {"user", "anna"}, {"csrf", in.body["csrf"]}}));
  // Comes from the same address but without the cookie, so a session must be tied to the cookie
  // and not to the client's address.
  const auto stranger = served.client().Get("/api/session");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(json::parse(stranger->body)["user"], nullptr);
}

TEST_F(control_routes_test, a_wrong_login_is_refused_and_logged_without_its_password) {
  const Served served(allowed());
  const test::LogCapture log;
  // A known user with a wrong password, an unknown user with a password that is right for anna,
  // and a name with a line break. All three get the same reply, which therefore does not reveal
  // whether a user exists.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"anna", "wrong one"}, {"nobody", "right one"}, {"evil\nname", "x"}}) {
    const Reply refused = login(served, user, password);
    EXPECT_EQ(refused.status, 401) << user;
    EXPECT_EQ(refused.body, json({{"error", "wrong user name or password"}}));
    EXPECT_EQ(refused.cookie, "");
  }
  // A malformed body is not a failed login: it gets 400 and must add no log line, which is why
  // exactly three are expected below.
  EXPECT_EQ(post(served.client(), "/api/login", {}, "not json").status, 400);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // Whole lines are compared, so a password added anywhere in them would fail the test.
  EXPECT_EQ(lines[0], "[W] wrong login for the user 'anna' from 127.0.0.1");
  EXPECT_EQ(lines[1], "[W] wrong login for the user 'nobody' from 127.0.0.1");
  // The name is left out because its line break would otherwise split the entry and let the client
  // write a log line of its own.
  EXPECT_EQ(lines[2], "[W] wrong login for the user (not a user name) from 127.0.0.1");
}

TEST_F(control_routes_test, a_post_needs_the_session_its_token_and_the_pages_origin) {
  const Served served(allowed());
  const Reply in = login(served, "anna", "right one");
  ASSERT_EQ(in.status, 200);
  const httplib::Headers good = logged_in(served, in);
  const auto without = [&](const std::string& name) {
    httplib::Headers headers = good;
    headers.erase(name);
    return headers;
  };
  // Headers is a multimap: emplace alone would keep the good value beside the new one, so the old
  // entry is erased first.
  const auto with = [&](const std::string& name, const std::string& value) {
    httplib::Headers headers = without(name);
    headers.emplace(name, value);
    return headers;
  };
  const std::vector<std::pair<httplib::Headers, std::string>> refused{
      {without("Cookie"), "not logged in"},
      {with("Cookie", "zelvo_lab_session=" + std::string(64, 'a')), "not logged in"},
      {without("X-CSRF-Token"), "the request lacks the session's CSRF token"},
      {with("X-CSRF-Token", in.body["csrf"].get<std::string>() + "0"),
       "the request lacks the session's CSRF token"},
      {with("Origin", "http://evil.example"), "the request comes from another site"},
      {with("Origin", "https://127.0.0.1:" + served.origin().substr(17)),
       "the request comes from another site"},
  };
  for (const auto& [headers, error] : refused) {
    const Reply reply = post(served.client(), "/api/shakers/t1/stop", headers);
    EXPECT_EQ(reply.status, 403) << error;
    EXPECT_EQ(reply.body, json({{"error", error}}));
  }
  EXPECT_TRUE(served.control.asked.empty());

  // The unspoiled headers pass, which shows that each refusal above came from its one change.
  EXPECT_EQ(post(served.client(), "/api/shakers/t1/stop", good).body, json({{"done", true}}));
  // A missing Origin is accepted; only one that names another site is refused.
  EXPECT_EQ(post(served.client(), "/api/shakers/t1/temperature-off", without("Origin")).status,
            200);
  // An unknown tile is answered with 404 before the control is asked, so "stop t2" is absent from
  // the list below.
  EXPECT_EQ(post(served.client(), "/api/shakers/t2/stop", good).status, 404);
  EXPECT_EQ(served.control.asked, (std::vector<std::string>{"stop t1", "temperature-off t1"}));
}

TEST_F(control_routes_test, a_refusal_of_the_server_reaches_the_page_with_its_reason) {
  Served served(allowed());
  served.control.outcome = {.done = false, .message = "the server is locked by another client"};
  const Reply in = login(served, "anna", "right one");
  const Reply refused = post(served.client(), "/api/shakers/t1/stop", logged_in(served, in));
  // The request itself was allowed, but the control answered with done = false; that becomes 409,
  // and its message is passed on as the error.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, json({{"error", "the server is locked by another client"}}));
}

TEST_F(control_routes_test, after_a_logout_the_session_changes_nothing) {
  const Served served(allowed());
  const Reply in = login(served, "anna", "right one");
  const httplib::Headers headers = logged_in(served, in);
  const Reply out = reply_of(served.client().Post("/api/logout", headers, "", "text/plain"));
  EXPECT_EQ(out.status, 204);
  // Max-Age=0 makes the browser drop the cookie at once.
  EXPECT_NE(out.cookie.find("Max-Age=0"), std::string::npos) << out.cookie;
  // Sends the old cookie and token again, as a client that ignores the expiry could; the session
  // must have ended on the server too.
  EXPECT_EQ(post(served.client(), "/api/shakers/t1/stop", headers).status, 403);
  EXPECT_TRUE(served.control.asked.empty());
}

}  // namespace
}  // namespace zelvo::lab
