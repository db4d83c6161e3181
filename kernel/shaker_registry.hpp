// The callbacks registered on a Shaker, and how the delivery thread calls them.
//
// Thread safety: add and remove from any thread. call_live and call_end run on the delivery
// thread only; `calling_` is held while they call out, so a remove() from another thread waits
// until no callback runs, and after it returns the removed callback is never called again. A
// remove() from inside a callback (the delivery thread) does not wait; the removed callback is
// then skipped from the next call on. An exception a callback throws is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "zelvo/shaker.hpp"

namespace zelvo {

struct Subscription::Registry {
  using LiveListener = std::function<void(const LiveValues&)>;
  using EndListener = std::function<void(RunEnd, const Error*)>;

  std::uint64_t add(std::variant<LiveListener, EndListener> listener);
  void remove(std::uint64_t id);
  void call_live(const LiveValues& values);
  void call_end(RunEnd how, const Error* error);

  /// The thread that calls the callbacks; set once before the first call.
  std::atomic<std::thread::id> delivery_thread{};

 private:
  template <class Listener, class... Args>
  void call(const Args&... args);

  std::mutex calling_;  // held by the delivery thread while it calls out
  std::mutex mutex_;    // guards listeners_ and next_id_; never held while calling out
  std::map<std::uint64_t, std::variant<LiveListener, EndListener>> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zelvo
