// The tiles' changes as Server-Sent Events.
#include "lab/event_stream.hpp"

#include "lab/view_json.hpp"

namespace zelvo::lab {

// Turns the state of a LabModel into Server-Sent Events text for one reader. The first call of
// EventStream::next() sends a snapshot and keeps its version; later calls wait on the model for
// anything above that version and move it forward. The free functions build the JSON and frame it
// as events.
std::string dump_json(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string sse_event(std::string_view type, const nlohmann::json& data) {
  std::string text = "event: ";
  text.append(type).append("\ndata: ").append(dump_json(data)).append("\n\n");
  return text;
}

nlohmann::json shakers_json(const std::vector<ShakerView>& views) {
  nlohmann::json shakers = nlohmann::json::array();
  for (const ShakerView& view : views) shakers.push_back(view_json(view));
  return {{"shakers", std::move(shakers)}};
}

EventStream::EventStream(const LabModel& model, std::stop_token stop)
    : model_(model), stop_(std::move(stop)) {}

std::optional<std::string> EventStream::next() {
  if (stop_.stop_requested()) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  // An empty model stands at version 0, so an absent seen_, not 0, marks the snapshot as still
  // due.
  if (!seen_) {
    const LabChanges all = model_.snapshot();
    if (all.closed) return std::nullopt;
    seen_ = all.version;
    last_sent_ = now;
    // A browser that lost the stream asks again after 2 s rather than its default 3 s.
    return "retry: 2000\n\n" + sse_event("snapshot", shakers_json(all.views));
  }
  const LabChanges changes = model_.wait_for_changes(*seen_, kWaitSlice);
  if (changes.closed || stop_.stop_requested()) return std::nullopt;
  std::string text;
  for (const std::string& id : changes.removed) text += sse_event("removed", {{"id", id}});
  for (const ShakerView& view : changes.views) text += sse_event("tile", view_json(view));
  seen_ = changes.version;
  const auto after = std::chrono::steady_clock::now();
  if (!text.empty()) {
    last_sent_ = after;
  } else if (after - last_sent_ >= kKeepAliveInterval) {
    // Looked at only after a wait, so with kWaitSlice at 250 ms a keepalive goes out roughly 15 to
    // 15.25 s after the last text.
    text = ": keepalive\n\n";
    last_sent_ = after;
  }
  return text;
}

}  // namespace zelvo::lab
