// Callback registry and the RAII subscription handle.
#include "kernel/shaker_registry.hpp"

#include <optional>
#include <vector>

namespace zelvo {

// Ids come from a counter that only counts up, so a removed listener's id is not given to a later
// one, and the map's order is the order of registration.
std::uint64_t Subscription::Registry::add(Listener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void Subscription::Registry::remove(std::uint64_t id) {
  // calling_ comes before mutex_, as in call(); the reverse order could deadlock. The delivery
  // thread skips it, since call() already holds this non-recursive mutex around the callback that
  // is unsubscribing.
  std::unique_lock calling(calling_, std::defer_lock);
  if (delivery_thread.load() != std::this_thread::get_id()) calling.lock();
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

template <class Listener, class... Args>
void Subscription::Registry::call(const Args&... args) {
  std::lock_guard calling(calling_);
  // Collecting ids first leaves mutex_ free during callbacks, so they may add or remove listeners;
  // one added meanwhile waits for the next event.
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (std::holds_alternative<Listener>(listener)) ids.push_back(id);
    }
  }
  for (const std::uint64_t id : ids) {
    std::optional<Listener> listener;
    {
      std::lock_guard lock(mutex_);
      const auto found = listeners_.find(id);
      if (found == listeners_.end()) continue;  // removed by an earlier callback
      // Copied, so a callback that removes itself does not destroy the function it is running in.
      listener = std::get<Listener>(found->second);
    }
    try {
      (*listener)(args...);
    } catch (...) {
      // A callback's own failure is its own: it must not end the delivery of later events.
    }
  }
}

void Subscription::Registry::call_live(const Run::State& run, const LiveValues& values) {
  call<LiveListener>(run, values);
}

void Subscription::Registry::call_end(RunEnd how, const Error* error) {
  call<EndListener>(how, error);
}

void Subscription::Registry::call_status(const Status& status) { call<StatusListener>(status); }

void Subscription::Registry::call_records(const RecordsNotice& notice) {
  call<RecordsListener>(notice);
}

Subscription::Subscription(Subscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {
  other.registry_.reset();
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far; overwriting its id would leave that callback registered.
    reset();
    registry_ = std::move(other.registry_);
    id_ = other.id_;
    other.registry_.reset();
  }
  return *this;
}

void Subscription::reset() noexcept {
  // The handle may outlive the registry: lock() then gives null and nothing is removed.
  if (const auto registry = registry_.lock()) registry->remove(id_);
  registry_.reset();
}

}  // namespace zelvo
