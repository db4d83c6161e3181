// The web server over HTTP: the page's files and the tiles' routes with their types, the security
// headers on every response, JSON error bodies, the limits, HTTPS and the options it refuses.
#include "lab/web_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <functional>
#include <regex>

#include "lab/static_files.hpp"
#include "web_fixture.hpp"

namespace zelvo::lab {
namespace {

using test::WebFixture;

// Talks to a running WebServer through HTTP and HTTPS clients and checks what a browser would get:
// status, type, headers and body. The fixture holds the model, which tests fill directly, and
// start() puts a server over it; tests that add routes of their own build the WebServer themselves
// and must then set the port that client() uses. Servers that must not start are built inside
// refusal(), which turns the exception into its message. The certificates for HTTPS are made in
// the process with OpenSSL and written to the fixture's folder, because the server takes file
// paths.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// Shared by the pages, the error answers, the caller's own routes and HTTPS, so that one list of
// headers holds for all of them; `what` tells which response failed.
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
    // Other exception types pass through and fail the test. When nothing is thrown, the empty text
    // fails the caller's comparison.
    return error.what();
  }
  return {};
}

class web_server_test : public WebFixture, public ::testing::Test {};

TEST_F(web_server_test, every_route_answers_with_its_type_and_the_security_headers) {
  // The key holds a colon, which the paths below write as %3A, so the routes find the shaker only
  // if they decode the path.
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
    // This header belongs to HTTPS; the HTTPS test checks that it is present there.
    EXPECT_FALSE(result->has_header("Strict-Transport-Security")) << wanted.path;
    expect_security_headers(*result, wanted.path);
    // Errors of the API, of the static files and of unknown paths alike must carry a JSON object
    // with a text under "error".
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
  // Neither byte can occur in UTF-8, and JSON must be UTF-8. Each is replaced on its own, so two
  // replacement characters (EF BF BD) are expected in their place.
  model_.update("a", [](ShakerView& view) { view.name = "bad \xff\xfe name"; });
  start();
  httplib::Client client = this->client();
  const httplib::Result all = client.Get("/api/shakers");
  ASSERT_TRUE(all);
  const nlohmann::json shakers = nlohmann::json::parse(all->body)["shakers"];
  ASSERT_EQ(shakers.size(), 2U);
  // "b" was added first but "a" is listed first: the tiles come in the order of their keys.
  EXPECT_EQ(shakers[0]["name"], "bad \xef\xbf\xbd\xef\xbf\xbd name");
  // Markup in a name goes through JSON unchanged. It is for the page's scripts to show it as text,
  // which the static files' test looks at.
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
  // Despite its name, no-cache lets the browser keep the file but makes it ask before each use,
  // which is what the entity tag is for.
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(first->body, static_file("overview.js")->bytes);

  // Sending the tag back gives 304 with no body, so the browser uses its copy. A tag that does not
  // match gets the whole file again.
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
  // The raw string needs the delimiter "re" because the pattern itself holds a closing parenthesis
  // followed by a quote, which would end a plain one.
  const std::regex reference(R"re((?:src|href)="([^"]*)")re");
  for (const std::string_view page : {"overview.html", "shaker.html"}) {
    const std::string html(static_file(page)->bytes);
    // The iterator points into `html`, so that string has to live as long as the loop.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      // A link back to the start page and not a file to load.
      if (target == "/") continue;
      ASSERT_TRUE(target.starts_with("/static/")) << page << " loads " << target;
      // "/static/" has 8 characters, so "/static/lab.css" is looked up as "lab.css". A name that
      // is not built in gives null.
      EXPECT_NE(static_file(target.substr(8)), nullptr) << page << " loads " << target;
    }
    EXPECT_EQ(html.find("<script>"), std::string::npos) << page << " holds inline script";
    EXPECT_EQ(html.find("<style"), std::string::npos) << page << " holds a style element";
    EXPECT_EQ(html.find("style="), std::string::npos) << page << " holds inline style";
    // The leading white space limits the match to the start of an attribute such as " onclick=",
    // so that an "on" inside a longer word does not count.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+=)")))
        << page << " has an event attribute";
  }
  for (const std::string_view script : {"overview.js", "shaker.js", "tile.js", "session.js"}) {
    const std::string_view text = static_file(script)->bytes;
    // Beside the calls that set markup, the list holds both URL schemes, since a full address in a
    // script would break the page offline.
    for (const std::string_view markup : {"innerHTML", "outerHTML", "insertAdjacentHTML",
                                          "document.write", "eval(", "http://", "https://"}) {
      EXPECT_EQ(text.find(markup), std::string_view::npos) << script << " uses " << markup;
    }
  }
}

TEST_F(web_server_test, the_callers_routes_are_served_and_a_body_too_large_is_refused) {
  // start() takes no routes, so the server is built here, and port_ must be set by hand before
  // client() is called.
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

  // One byte over the limit. The server must still answer with a status and a JSON error, not just
  // drop the connection.
  const httplib::Result large =
      client.Post("/api/echo", std::string(kMaxRequestBody + 1, 'x'), "text/plain");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(nlohmann::json::parse(large->body)["error"], "request too large");
}

TEST_F(web_server_test, a_port_in_use_or_half_the_https_files_are_refused_with_the_cause) {
  start();
  const std::string taken = "127.0.0.1:" + std::to_string(port_);
  // The first server still holds the port, so this one must fail in its constructor and name the
  // address it tried.
  EXPECT_EQ(refusal([&] { WebServer second({.address = "127.0.0.1", .port = port_}, model_); }),
            "cannot listen on " + taken + ": Address already in use");
  EXPECT_EQ(
      refusal([&] { WebServer half({.port = 0, .https_cert = dir_.path() / "cert.pem"}, model_); }),
      "cannot listen on 127.0.0.1:0: HTTPS needs both a certificate and its key");
  // This address is from a block reserved for documentation, so no interface should have it and
  // the bind fails. Only the start is compared, as the rest is the system's own wording.
  EXPECT_EQ(refusal([&] {
              WebServer nowhere({.address = "192.0.2.1", .port = 0}, model_);
            }).rfind("cannot listen on 192.0.2.1:0: ", 0),
            0U);
  // The refused servers must leave the first one as it was.
  EXPECT_EQ(web_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/");
}

// A certificate's and its key's PEM files.
struct Pem {
  std::filesystem::path cert, key;
};

// The caller owns the returned certificate and must release it with X509_free; read_key below
// hands over its key in the same way.
X509* read_certificate(const std::filesystem::path& path) {
  FILE* in = std::fopen(path.c_str(), "r");
  X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  return cert;
}

EVP_PKEY* read_key(const std::filesystem::path& path) {
  FILE* in = std::fopen(path.c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  return key;
}

// A certificate for the common name `name` with a new key, written as `stem`.pem and
// `stem`-key.pem in `dir`: signed by `issuer` when given (a CA's), else by itself as a CA.
Pem write_certificate(const std::filesystem::path& dir, const std::string& stem,
                      const std::string& name, const Pem* issuer = nullptr) {
  const Pem pem{.cert = dir / (stem + ".pem"), .key = dir / (stem + "-key.pem")};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means version 3, the version that may carry extensions such
  // as the CA mark.
  X509_set_version(cert, 2);
  // A CA here signs itself with serial 1 and the certificates below it get 2, so the two never
  // share a number under one issuer.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), issuer ? 2 : 1);
  // Valid from a minute ago, so that a clock a little behind does not reject it, until an hour
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // Without an issuer these point to the new certificate and key themselves. They own something of
  // their own only when an issuer was read from its files, which decides what is freed at the end.
  X509* issuer_cert = issuer ? read_certificate(issuer->cert) : cert;
  EVP_PKEY* issuer_key = issuer ? read_key(issuer->key) : key;
  // A verifier finds the CA by this name, so it must equal the subject of the issuer's
  // certificate.
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  if (!issuer) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate stands as both issuer and subject of the extension, since it signs itself.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ca = X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "CA:TRUE");
    // The certificate takes a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, ca, -1);
    X509_EXTENSION_free(ca);
  }
  // The signature covers the fields set above, so it has to come after the last of them.
  X509_sign(cert, issuer_key, EVP_sha256());
  FILE* out = std::fopen(pem.cert.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(pem.key.c_str(), "w");
  // No cipher is given, so the key is written unencrypted and the server can read it without a
  // passphrase.
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  // For a self-signed certificate, freeing these as well would release the same two objects twice.
  if (issuer) {
    X509_free(issuer_cert);
    EVP_PKEY_free(issuer_key);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

TEST_F(web_server_test, with_https_it_serves_tls_and_asks_browsers_to_keep_to_it) {
  const Pem server = write_certificate(dir_.path(), "server", "localhost");
  start({.https_cert = server.cert, .https_key = server.key});
  EXPECT_EQ(web_->url(), "https://127.0.0.1:" + std::to_string(port_) + "/");
  httplib::SSLClient client("127.0.0.1", port_);
  client.enable_server_certificate_verification(false);  // it names localhost, not 127.0.0.1
  const httplib::Result result = client.Get("/api/shakers");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  // 31536000 seconds are 365 days.
  EXPECT_EQ(result->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  expect_security_headers(*result, "over HTTPS");

  // The key of another certificate.
  const auto other_key = write_certificate(dir_.path(), "other", "localhost").key;
  // Both files can be read and both certificates name localhost. Only the pairing is wrong, so the
  // server has to compare the key with the certificate when it starts.
  const std::string wrong = refusal([&] {
    WebServer mismatched({.port = 0, .https_cert = server.cert, .https_key = other_key}, model_);
  });
  EXPECT_EQ(
      wrong.rfind(
          "cannot listen on 127.0.0.1:0: cannot use the HTTPS key " + other_key.string() + ": ", 0),
      0U)
      << wrong;
  // This part is OpenSSL's own reason, which the server must pass on and not replace by a general
  // message.
  EXPECT_NE(wrong.find("key values mismatch"), std::string::npos) << wrong;
}

// With a client CA, a certificate it signed logs in; a browser without one still reads, and one
// with a certificate of another CA is refused at the handshake.
TEST_F(web_server_test, with_a_client_ca_the_certificates_it_signed_are_verified) {
  const Pem lab_ca = write_certificate(dir_.path(), "lab-ca", "Lab CA");
  const Pem ann = write_certificate(dir_.path(), "ann", "ann", &lab_ca);
  // This CA has the same name as the lab's, and the certificate it signs has the same name as
  // ann's. Only the signature tells them apart, so a check by name would let the stranger in.
  const Pem stranger_ca = write_certificate(dir_.path(), "stranger-ca", "Lab CA");
  const Pem stranger = write_certificate(dir_.path(), "stranger", "ann", &stranger_ca);
  const Pem server = write_certificate(dir_.path(), "server", "localhost");
  // The name of the client's verified certificate, as a login route reads it.
  web_ = std::make_unique<WebServer>(
      WebOptions{.port = 0,
                 .https_cert = server.cert,
                 .https_key = server.key,
                 .https_client_ca = lab_ca.cert},
      model_, [](httplib::Server& routes) {
        routes.Get("/api/who", [](const httplib::Request& request, httplib::Response& response) {
          // This call hands over a reference of its own, or null when the client showed no
          // certificate; the X509_free below does nothing for null.
          X509* peer = SSL_get1_peer_certificate(request.ssl);
          std::string name = "nobody";
          // The null check is needed as well: OpenSSL also reports X509_V_OK when the client sent
          // no certificate at all.
          if (peer != nullptr && SSL_get_verify_result(request.ssl) == X509_V_OK) {
            std::array<char, 256> text{};
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, text.data(),
                                      static_cast<int>(text.size()));
            name = text.data();
          }
          X509_free(peer);
          response.set_content(name, "text/plain");
        });
      });
  port_ = test::port_of(web_->url());
  const auto who = [&](const Pem* client) -> std::string {
    // A null client connects without a certificate; otherwise the client is built with the paths
    // of its certificate and key.
    auto ssl = client ? httplib::SSLClient("127.0.0.1", port_, client->cert, client->key)
                      : httplib::SSLClient("127.0.0.1", port_);
    ssl.enable_server_certificate_verification(false);
    const httplib::Result result = ssl.Get("/api/who");
    // A handshake the server refuses gives no response, so the error text stands in for the body
    // and the caller can tell a refusal from "nobody".
    return result ? result->body : "refused: " + httplib::to_string(result.error());
  };
  EXPECT_EQ(who(&ann), "ann");
  // A client certificate is asked for but not required: without one the request is served, just
  // with no name.
  EXPECT_EQ(who(nullptr), "nobody");
  EXPECT_EQ(who(&stranger).rfind("refused: ", 0), 0U) << who(&stranger);
}

}  // namespace
}  // namespace zelvo::lab
