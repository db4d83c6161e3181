// The web server over HTTP: the page's files and the tiles' routes with their types, the security
// headers on every response, JSON error bodies, the limits, HTTPS and the options it refuses.
#include "lab/web_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <regex>

#include "lab/static_files.hpp"
#include "web_fixture.hpp"

namespace zelvo::lab {
namespace {

using test::WebFixture;

constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

void expect_security_headers(const httplib::Response& response, const std::string& what) {
  EXPECT_EQ(response.get_header_value("Content-Security-Policy"), kPolicy) << what;
  EXPECT_EQ(response.get_header_value("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(response.get_header_value("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(response.get_header_value("X-Frame-Options"), "DENY") << what;
}

// The message of the std::runtime_error that `make` throws; empty when it throws none.
std::string refusal(const std::function<void()>& make) {
  try {
    make();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

class web_server_test : public WebFixture, public ::testing::Test {};

TEST_F(web_server_test, every_route_answers_with_its_type_and_the_security_headers) {
  model_.update("pc12:50051", [](ShakerView& view) { view.name = "Left"; });
  start();
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  const std::vector<Case> cases{
      {"/", 200, "text/html; charset=utf-8"},
      {"/shakers/pc12%3A50051", 200, "text/html; charset=utf-8"},
      {"/static/lab.css", 200, "text/css; charset=utf-8"},
      {"/static/overview.js", 200, "text/javascript; charset=utf-8"},
      {"/static/shaker.js", 200, "text/javascript; charset=utf-8"},
      {"/static/tile.js", 200, "text/javascript; charset=utf-8"},
      {"/static/session.js", 200, "text/javascript; charset=utf-8"},
      {"/static/icon.svg", 200, "image/svg+xml"},
      {"/api/shakers", 200, "application/json"},
      {"/api/shakers/pc12%3A50051", 200, "application/json"},
      {"/api/shakers/nobody", 404, "application/json"},
      {"/static/nothing.js", 404, "application/json"},
      {"/static/../web_server.cpp", 404, "application/json"},
      {"/nowhere", 404, "application/json"},
  };
  httplib::Client client = this->client();
  for (const Case& wanted : cases) {
    const httplib::Result result = client.Get(wanted.path);
    ASSERT_TRUE(result) << wanted.path;
    EXPECT_EQ(result->status, wanted.status) << wanted.path;
    EXPECT_EQ(result->get_header_value("Content-Type"), wanted.type) << wanted.path;
    EXPECT_FALSE(result->has_header("Strict-Transport-Security")) << wanted.path;
    expect_security_headers(*result, wanted.path);
    if (wanted.status >= 400) {
      EXPECT_TRUE(nlohmann::json::parse(result->body)["error"].is_string()) << result->body;
    }
  }
}

TEST_F(web_server_test, the_tiles_read_as_their_json_with_text_that_is_not_utf8_replaced) {
  model_.update("b", [](ShakerView& view) {
    view.name = "<img src=x onerror=alert(1)>";
    view.actual_speed = 498;
  });
  model_.update("a", [](ShakerView& view) { view.name = "bad \xff\xfe name"; });
  start();
  httplib::Client client = this->client();
  const httplib::Result all = client.Get("/api/shakers");
  ASSERT_TRUE(all);
  const nlohmann::json shakers = nlohmann::json::parse(all->body)["shakers"];
  ASSERT_EQ(shakers.size(), 2U);
  EXPECT_EQ(shakers[0]["name"], "bad \xef\xbf\xbd\xef\xbf\xbd name");
  EXPECT_EQ(shakers[1]["name"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(all->get_header_value("Cache-Control"), "no-store");

  const httplib::Result one = client.Get("/api/shakers/b");
  ASSERT_TRUE(one);
  EXPECT_EQ(nlohmann::json::parse(one->body)["actualSpeed"], 498);
}

TEST_F(web_server_test, a_file_the_browser_has_is_revalidated_with_its_entity_tag) {
  start();
  httplib::Client client = this->client();
  const httplib::Result first = client.Get("/static/overview.js");
  ASSERT_TRUE(first);
  const std::string tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(first->body, static_file("overview.js")->bytes);

  const httplib::Result again = client.Get("/static/overview.js", {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  const httplib::Result other = client.Get("/static/overview.js", {{"If-None-Match", "\"0\""}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
}

// The policy forbids inline script and style, and the page must work offline: every script and
// style sheet is one of the page's own files, and no text is ever set as markup.
TEST(static_files_test, the_page_loads_only_its_own_files_and_never_sets_markup) {
  const std::regex reference(R"re((?:src|href)="([^"]*)")re");
  for (const std::string_view page : {"overview.html", "shaker.html"}) {
    const std::string html(static_file(page)->bytes);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target == "/") continue;
      ASSERT_TRUE(target.starts_with("/static/")) << page << " loads " << target;
      EXPECT_NE(static_file(target.substr(8)), nullptr) << page << " loads " << target;
    }
    EXPECT_EQ(html.find("<script>"), std::string::npos) << page << " holds inline script";
    EXPECT_EQ(html.find("<style"), std::string::npos) << page << " holds a style element";
    EXPECT_EQ(html.find("style="), std::string::npos) << page << " holds inline style";
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+=)")))
        << page << " has an event attribute";
  }
  for (const std::string_view script : {"overview.js", "shaker.js", "tile.js", "session.js"}) {
    const std::string_view text = static_file(script)->bytes;
    for (const std::string_view markup : {"innerHTML", "outerHTML", "insertAdjacentHTML",
                                          "document.write", "eval(", "http://", "https://"}) {
      EXPECT_EQ(text.find(markup), std::string_view::npos) << script << " uses " << markup;
    }
  }
}

TEST_F(web_server_test, the_callers_routes_are_served_and_a_body_too_large_is_refused) {
  web_ = std::make_unique<WebServer>(WebOptions{.port = 0}, model_, [](httplib::Server& server) {
    server.Post("/api/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.body, "text/plain");
    });
  });
  port_ = test::port_of(web_->url());
  httplib::Client client = this->client();
  const httplib::Result small = client.Post("/api/echo", "hello", "text/plain");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "hello");
  expect_security_headers(*small, "the caller's route");

  const httplib::Result large =
      client.Post("/api/echo", std::string(kMaxRequestBody + 1, 'x'), "text/plain");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(nlohmann::json::parse(large->body)["error"], "request too large");
}

TEST_F(web_server_test, a_port_in_use_or_half_the_https_files_are_refused_with_the_cause) {
  start();
  const std::string taken = "127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(refusal([&] { WebServer second({.address = "127.0.0.1", .port = port_}, model_); }),
            "cannot listen on " + taken + ": Address already in use");
  EXPECT_EQ(
      refusal([&] { WebServer half({.port = 0, .https_cert = dir_.path() / "cert.pem"}, model_); }),
      "cannot listen on 127.0.0.1:0: HTTPS needs both a certificate and its key");
  EXPECT_EQ(refusal([&] {
              WebServer nowhere({.address = "192.0.2.1", .port = 0}, model_);
            }).rfind("cannot listen on 192.0.2.1:0: ", 0),
            0U);
  EXPECT_EQ(web_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/");
}

// A self-signed certificate for localhost and its key, written as PEM files.
void write_self_signed(const std::filesystem::path& cert, const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  ASSERT_NE(pkey, nullptr);
  X509* x509 = X509_new();
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  X509_gmtime_adj(X509_getm_notBefore(x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
  X509_set_pubkey(x509, pkey);
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x509, name);
  X509_sign(x509, pkey, EVP_sha256());
  FILE* out = std::fopen(cert.c_str(), "w");
  PEM_write_X509(out, x509);
  std::fclose(out);
  out = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(x509);
  EVP_PKEY_free(pkey);
}

TEST_F(web_server_test, with_https_it_serves_tls_and_asks_browsers_to_keep_to_it) {
  const auto cert = dir_.path() / "cert.pem";
  const auto key = dir_.path() / "key.pem";
  write_self_signed(cert, key);
  start({.https_cert = cert, .https_key = key});
  EXPECT_EQ(web_->url(), "https://127.0.0.1:" + std::to_string(port_) + "/");
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(false);  // it names localhost, not 127.0.0.1
  const httplib::Result result = client.Get("/api/shakers");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  expect_security_headers(*result, "over HTTPS");

  // The key of another certificate.
  write_self_signed(dir_.path() / "other.pem", dir_.path() / "other-key.pem");
  const auto other_key = dir_.path() / "other-key.pem";
  const std::string wrong = refusal(
      [&] { WebServer server({.port = 0, .https_cert = cert, .https_key = other_key}, model_); });
  EXPECT_EQ(
      wrong.rfind(
          "cannot listen on 127.0.0.1:0: cannot use the HTTPS key " + other_key.string() + ": ", 0),
      0U)
      << wrong;
  EXPECT_NE(wrong.find("key values mismatch"), std::string::npos) << wrong;
}

}  // namespace
}  // namespace zelvo::lab
