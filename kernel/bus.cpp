// Publish-subscribe bus.
#include "kernel/bus.hpp"

#include <algorithm>

namespace zelvo::kernel {

// Routes each message by the text of its `update_object`, not by its variant type. send() looks
// that text up in a table of subscriber lists, which subscribe() and unsubscribe() edit under the
// same mutex. Listeners then run in the order they subscribed.
std::string_view topic_of(const BusMessage& message) {
  return std::visit([](const auto& m) -> std::string_view { return m.update_object; }, message);
}

Bus::ListenerHandle Bus::make_listener(Listener listener) {
  return std::make_shared<const Listener>(std::move(listener));
}

Bus& Bus::instance() {
  static Bus bus;
  return bus;
}

void Bus::subscribe(std::string_view topic, const ListenerHandle& listener) {
  // Null handles are dropped here because send() calls through each stored handle without a check.
  if (!listener) return;
  std::lock_guard lock(mutex_);
  auto& list = subscribers_[std::string(topic)];
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

void Bus::unsubscribe(std::string_view topic, const ListenerHandle& listener) {
  std::lock_guard lock(mutex_);
  const auto found = subscribers_.find(topic);
  if (found == subscribers_.end()) return;
  std::erase(found->second, listener);
}

bool Bus::is_subscribed(std::string_view topic, const ListenerHandle& listener) const {
  std::lock_guard lock(mutex_);
  const auto found = subscribers_.find(topic);
  return found != subscribers_.end() &&
         std::find(found->second.begin(), found->second.end(), listener) != found->second.end();
}

void Bus::send(const BusMessage& message) const {
  std::vector<ListenerHandle> listeners;
  {
    std::lock_guard lock(mutex_);
    const auto found = subscribers_.find(topic_of(message));
    if (found == subscribers_.end()) return;
    // The copied handles keep their listeners alive, so one that is unsubscribed during this
    // delivery can still be called by it.
    listeners = found->second;
  }
  for (const ListenerHandle& listener : listeners) (*listener)(message);
}

}  // namespace zelvo::kernel
