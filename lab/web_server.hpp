// WebServer: the lab view's HTTP(S) server. It serves the page and its files, the tiles as JSON,
// their changes as Server-Sent Events and the shakers' run history; the login and control routes
// are added by the caller before it serves.
//
//   LabModel model;
//   WebServer web({.port = 0, .records = "/var/lib/zelvo/runs.sqlite"}, model);
//   std::cout << "zelvo_lab ready: " << web.url() << '\n';
//
// Every response carries the security headers (a Content-Security-Policy that allows only the
// page's own files, nosniff, no referrer, no framing; Strict-Transport-Security with HTTPS), and
// every error body is JSON {"error": "..."}. The log names method, path and status of each
// request: never a body, a cookie or a query.
//
// Limits: kWorkerThreads threads serve the requests, and each open event stream holds one of them
// for as long as it is open; at most kMaxEventStreams streams are open at once (a further one is
// refused with 503), so that the other requests always find a thread. A stream whose browser has
// gone is noticed when a write to it fails: at its next keepalive, 15 s (at worst 30 s) later.
// Request bodies are at most kMaxRequestBody bytes; reads and writes time out after
// kSocketTimeout; an idle kept-alive connection is closed after kKeepAliveTimeout.
//
// Threads: the constructor starts the listening thread and the workers; the destructor stops
// them and joins them, ending open event streams within EventStream's wait slice and idle
// kept-alive connections within kKeepAliveTimeout. url() may be called from any thread. The
// LabModel must outlive the WebServer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "lab/lab_model.hpp"

namespace zelvo::lab {

inline constexpr std::size_t kWorkerThreads = 32;
inline constexpr int kMaxEventStreams = 24;
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
inline constexpr std::chrono::seconds kSocketTimeout{10};
inline constexpr std::chrono::seconds kKeepAliveTimeout{2};

struct WebOptions {
  std::string address = "127.0.0.1";
  int port = 8480;  ///< 0 picks a free port
  /// Both or neither: HTTPS with this certificate (chain, PEM) and its key (PEM).
  std::optional<std::filesystem::path> https_cert{}, https_key{};
  /// With HTTPS: the CA (PEM) whose client certificates are asked for and verified, for login by
  /// certificate. A client without a certificate still connects, and may read; one whose
  /// certificate this CA did not sign is refused at the handshake. A route finds the verified
  /// certificate with SSL_get1_peer_certificate(request.ssl).
  std::optional<std::filesystem::path> https_client_ca{};
  /// The run records: a file or a PostgreSQL connection string; absent: no run history.
  std::optional<std::string> records{};
};

class WebServer {
 public:
  /// Binds and serves on its own threads; `add_routes` adds the login/control routes before it
  /// serves. Throws std::runtime_error "cannot listen on ADDRESS:PORT: <cause>" (also for
  /// HTTPS files that cannot be read or do not match, or only one of them given).
  WebServer(WebOptions options, LabModel& model,
            std::function<void(httplib::Server&)> add_routes = {});
  /// Stops serving; open event streams end; joins.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  /// "http://127.0.0.1:8480/" ("https://..." with TLS, "[::1]" for an IPv6 address), with the
  /// port really bound.
  std::string url() const;

 private:
  WebOptions options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::stop_source stopping_;  // asked to stop by the destructor; the event streams watch it
  std::atomic<bool> listener_returned_ = false;  // set by the listener when its loop ends
  std::jthread listener_;                        // runs the server's accept loop
};

}  // namespace zelvo::lab
