// The one place where a call's failure becomes its gRPC status: every handler runs its body
// through serve(), which turns a SilaException into its SiLA error, a kernel Error into the
// defined execution error of `kernel_errors_feature` (an undefined execution error when that is
// empty: a feature that declares no instrument errors) and anything else into an undefined
// execution error.
//
// Also the stop test of streaming calls: a stream ends when its client has gone or the server
// is ending.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>

#include "sila/errors.hpp"
#include "sila/watched_value.hpp"

namespace zelvo::sila {

/// Runs `body` (returning nothing, or a grpc::Status of its own) and maps what it throws.
template <class Body>
grpc::Status serve(std::string_view kernel_errors_feature, std::string_view call,
                   Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return grpc::Status::OK;
    } else {
      return body();
    }
  } catch (const SilaException& error) {
    spdlog::debug("[SILA] {} refused: {}", call, error.what());
    return to_status(error.error());
  } catch (const Error& error) {
    spdlog::warn("[SILA] {} failed: {}", call, error.what());
    if (kernel_errors_feature.empty()) {
      return to_status(UndefinedExecutionError{.message = error.what()});
    }
    return to_status(kernel_failure(kernel_errors_feature, error));
  } catch (const std::exception& error) {
    spdlog::error("[SILA] {} failed: {}", call, error.what());
    return to_status(UndefinedExecutionError{.message = error.what()});
  }
}

/// Whether a stream should end: its client cancelled or went away, or the server is ending.
inline bool stream_should_end(grpc::ServerContext& context, const std::atomic<bool>& ending) {
  return ending.load() || context.IsCancelled();
}

/// The status of a stream that ended because of stream_should_end().
inline grpc::Status stream_ended(const std::atomic<bool>& ending) {
  return ending.load() ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "The server is ending.")
                       : grpc::Status::CANCELLED;
}

/// Streams a value the kernel keeps without announcing its changes (the status triple): sends
/// `read()` at once and then each time it differs, looking every `poll`. `send` returns false
/// once the client has gone.
template <class Read, class Send>
grpc::Status stream_changes(grpc::ServerContext& context, const std::atomic<bool>& ending,
                            std::chrono::milliseconds poll, Read&& read, Send&& send) {
  std::optional<decltype(read())> sent;
  while (true) {
    auto now = read();
    if (now != sent) {
      if (!send(now)) return grpc::Status::CANCELLED;
      sent = std::move(now);
    }
    if (stream_should_end(context, ending)) return stream_ended(ending);
    std::this_thread::sleep_for(poll);
  }
}

/// Streams a WatchedValue (an observable property the server keeps): sends its value at once and
/// then each new one. `send` returns false once the client has gone.
template <class Value, class Send>
grpc::Status stream_watched(grpc::ServerContext& context, const std::atomic<bool>& ending,
                            std::chrono::milliseconds poll, const WatchedValue<Value>& watched,
                            Send&& send) {
  auto current = watched.get();
  while (true) {
    if (!send(current.first)) return grpc::Status::CANCELLED;
    const auto next = watched.wait_newer(
        current.second, [&] { return stream_should_end(context, ending); }, poll);
    if (!next) return stream_ended(ending);
    current = *next;
  }
}

}  // namespace zelvo::sila
