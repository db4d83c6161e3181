// EventStream: one page's live view of the tiles as Server-Sent Events. The first text is the
// snapshot of every tile; then, as the LabModel changes, one `tile` event per changed tile and a
// `removed` event per tile that is gone; a `: keepalive` comment after kKeepAliveInterval without
// an event, so that proxies and the browser keep the connection and a closed one is noticed.
//
//   event: snapshot\ndata: {"shakers": [...]}\n\n
//   event: tile\ndata: {"id": "...", ...}\n\n
//   event: removed\ndata: {"id": "..."}\n\n
//
// The JSON is one line; text that is not UTF-8 comes out with U+FFFD in place of its ill-formed
// bytes.
//
// Threads: one stream belongs to the thread that serves it; next() blocks it for at most
// kWaitSlice. Several streams may follow one model.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lab/lab_model.hpp"

namespace zelvo::lab {

inline constexpr std::chrono::seconds kKeepAliveInterval{15};
/// How long next() waits for a change before it looks at the stop token again: the longest a
/// stream keeps its server from stopping.
inline constexpr std::chrono::milliseconds kWaitSlice{250};

/// The text of one event: its type line, its data as one line of JSON, an empty line.
std::string sse_event(std::string_view type, const nlohmann::json& data);
/// `json` as one line, with U+FFFD for text that is not UTF-8.
std::string dump_json(const nlohmann::json& json);

/// {"shakers": [view_json...]} of `views`.
nlohmann::json shakers_json(const std::vector<ShakerView>& views);

class EventStream {
 public:
  /// Follows `model` (which must outlive the stream) until it closes or `stop` is requested.
  EventStream(const LabModel& model, std::stop_token stop);

  /// What to send next: the snapshot on the first call, later the events of the changes that
  /// came within kWaitSlice, a keepalive comment when one is due, or "" when nothing is. Absent
  /// once the stream should end: the model is closed or a stop is requested.
  std::optional<std::string> next();

 private:
  const LabModel& model_;
  std::stop_token stop_;
  std::optional<std::uint64_t> seen_{};  // the version sent; absent before the snapshot
  std::chrono::steady_clock::time_point last_sent_{};
};

}  // namespace zelvo::lab
