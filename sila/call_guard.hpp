// The one place where a call is let in and where its failure becomes its gRPC status: every
// handler runs its body through serve(), which first passes the call through its feature's gate
// (metadata and the server lock, see call_gate.hpp; a refused call runs nothing), then turns a
// SilaException into its SiLA error, a kernel Error into the
// defined execution error of `kernel_errors_feature` (an undefined execution error when that is
// empty: a feature that declares no instrument errors) and anything else into an undefined
// execution error.
//
// Also the stop test of streaming calls (a stream ends when its client has gone or the server
// is ending) and the stream of an observable property the server keeps.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sila/call_gate.hpp"
#include "sila/errors.hpp"
#include "sila/stream_slots.hpp"
#include "sila/watched_value.hpp"

namespace zelvo::sila {

/// Lets the call of `context` through `gate`, runs `body` (returning nothing, or a grpc::Status
/// of its own) and maps what either throws.
template <class Body>
grpc::Status serve(const CallGate& gate, const grpc::ServerContext& context,
                   std::string_view kernel_errors_feature, std::string_view call,
                   Body&& body) noexcept {
  try {
    gate.admit(call, context.client_metadata(), std::chrono::steady_clock::now());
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
  } catch (const TooManyStreams& error) {
    return {grpc::StatusCode::RESOURCE_EXHAUSTED, error.what()};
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

/// How often a waiting stream looks whether its client has gone (gRPC's synchronous calls do not
/// tell) or the server is ending. Changes wake a stream at once.
inline constexpr std::chrono::milliseconds stream_poll{100};

/// Streams a WatchedValue (an observable property the server keeps): sends `project` of its value
/// at once and then each time that differs from the one sent. `send` returns false once the
/// client has gone.
template <class Value, class Send, class Project = std::identity>
grpc::Status stream_watched(grpc::ServerContext& context, const std::atomic<bool>& ending,
                            const WatchedValue<Value>& watched, Send&& send, Project project = {}) {
  auto current = watched.get();
  std::optional<std::decay_t<std::invoke_result_t<Project&, const Value&>>> sent;
  while (true) {
    auto now = project(std::as_const(current.first));
    if (now != sent) {
      if (!send(now)) return grpc::Status::CANCELLED;
      sent = std::move(now);
    }
    const auto next = watched.wait_newer(
        current.second, [&] { return stream_should_end(context, ending); }, stream_poll);
    if (!next) return stream_ended(ending);
    current = *next;
  }
}

}  // namespace zelvo::sila
