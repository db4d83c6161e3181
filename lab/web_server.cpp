// The lab view's HTTP(S) server: its limits, headers, error bodies and routes.
#include "lab/web_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lab/history_routes.hpp"
#include "lab/http_reply.hpp"
#include "lab/page_routes.hpp"
#include "lab/tile_routes.hpp"

namespace zelvo::lab {
namespace {

constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

std::string host_in_url(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

/// OpenSSL's reason for the last failure, or `fallback` when it gave none.
std::string openssl_reason(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Sets up TLS for the page: the certificate chain and key, and with a client CA the request for
// a client certificate, verified when one is given (a client without one may still read).
// Returns why it failed, empty when it did not.
std::string set_up_tls(SSL_CTX& context, const WebOptions& options) {
  SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
  SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION);
  const std::string cert = options.https_cert->string();
  const std::string key = options.https_key->string();
  if (SSL_CTX_use_certificate_chain_file(&context, cert.c_str()) != 1) {
    return "cannot use the HTTPS certificate " + cert + ": " + openssl_reason("unreadable");
  }
  // Also refuses a key that is not the certificate's ("key values mismatch").
  if (SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return "cannot use the HTTPS key " + key + ": " + openssl_reason("unreadable");
  }
  if (options.https_client_ca) {
    const std::string ca = options.https_client_ca->string();
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca.c_str());
    if (names == nullptr || SSL_CTX_load_verify_locations(&context, ca.c_str(), nullptr) != 1) {
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      return "cannot use the client CA " + ca + ": " + openssl_reason("unreadable");
    }
    SSL_CTX_set_client_CA_list(&context, names);
    SSL_CTX_set_verify(&context, SSL_VERIFY_PEER, nullptr);
    static constexpr std::string_view kSessionContext = "zelvo_lab";
    SSL_CTX_set_session_id_context(&context,
                                   reinterpret_cast<const unsigned char*>(kSessionContext.data()),
                                   static_cast<unsigned int>(kSessionContext.size()));
  }
  return {};
}

std::unique_ptr<httplib::Server> make_server(const WebOptions& options, const std::string& where) {
  const auto refuse = [&](const std::string& cause) {
    return std::runtime_error("cannot listen on " + where + ": " + cause);
  };
  if (options.https_cert.has_value() != options.https_key.has_value()) {
    throw refuse("HTTPS needs both a certificate and its key");
  }
  if (!options.https_cert) {
    if (options.https_client_ca) throw refuse("client certificates need HTTPS");
    return std::make_unique<httplib::Server>();
  }
  std::string failure;
  auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
    failure = set_up_tls(context, options);
    return failure.empty();
  });
  if (!server->is_valid()) throw refuse(failure.empty() ? "TLS cannot be set up" : failure);
  return server;
}

// The error's words for a body the library gave none.
std::string status_words(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 413:
      return "request too large";
    case 414:
      return "address too long";
    default:
      return "HTTP status " + std::to_string(status);
  }
}

httplib::Headers security_headers(bool https) {
  httplib::Headers headers{{"Content-Security-Policy", kContentSecurityPolicy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Frame-Options", "DENY"}};
  if (https) headers.emplace("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

void set_limits_and_replies(httplib::Server& server, bool https) {
  // The library's default also sets SO_REUSEPORT, with which a second server binds the same port
  // and takes half of its connections.
  server.set_socket_options([](socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_payload_max_length(kMaxRequestBody);
  server.set_read_timeout(kSocketTimeout);
  server.set_write_timeout(kSocketTimeout);
  server.set_keep_alive_timeout(kKeepAliveTimeout.count());
  server.set_default_headers(security_headers(https));
  // Errors of the library itself (no route, a body too large, a bad request) and of routes that
  // set a status only get a JSON body; a route's own error body is kept.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        reply_error(response, response.status, status_words(response.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown error";
        try {
          std::rethrow_exception(std::move(error));
        } catch (const std::exception& thrown) {
          what = thrown.what();
        } catch (...) {
        }
        spdlog::error("[LAB] {} {} failed: {}", request.method, request.path, what);
        reply_error(response, 500, what);
      });
  // Method, path and status only: a body may hold a password, a cookie a session, a query
  // anything.
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    spdlog::log(response.status >= 500 ? spdlog::level::warn : spdlog::level::debug,
                "[LAB] {} {} {} {}", request.remote_addr, request.method, request.path,
                response.status);
  });
}

}  // namespace

WebServer::WebServer(WebOptions options, LabModel& model,
                     std::function<void(httplib::Server&)> add_routes)
    : options_(std::move(options)) {
  const std::string where = host_in_url(options_.address) + ":" + std::to_string(options_.port);
  server_ = make_server(options_, where);
  set_limits_and_replies(*server_, options_.https_cert.has_value());
  add_page_routes(*server_);
  add_tile_routes(*server_, model, stopping_.get_token(), kMaxEventStreams);
  add_history_routes(*server_, model, std::make_shared<const RunHistory>(options_.records));
  if (add_routes) add_routes(*server_);

  errno = 0;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.address);
  } else if (server_->bind_to_port(options_.address, options_.port)) {
    port_ = options_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    const int cause = errno;
    throw std::runtime_error("cannot listen on " + where + ": " +
                             (cause != 0 ? std::strerror(cause) : "not an address of this host"));
  }
  listener_ = std::jthread([this] {
    server_->listen_after_bind();
    listener_returned_ = true;
  });
  // stop() does nothing to a server that is not running yet: wait until it runs, so that the
  // destructor always ends it.
  while (!server_->is_running() && !listener_returned_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

WebServer::~WebServer() {
  stopping_.request_stop();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string WebServer::url() const {
  return std::string(options_.https_cert ? "https" : "http") + "://" +
         host_in_url(options_.address) + ":" + std::to_string(port_) + "/";
}

}  // namespace zelvo::lab
