// The callbacks registered on a Shaker, and how the delivery thread calls them.
//
// Thread safety: add and remove from any thread. call_live, call_end, call_status and call_records
// run on the delivery thread only; `calling_` is held while they call out, so a remove() from
// another thread waits until no callback runs, and after it returns the removed callback is never
// called again. A remove() from inside a callback (the delivery thread) does not wait; the removed
// callback is then skipped from the next call on. An exception a callback throws is dropped.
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
  /// Live values with the run they belong to.
  using LiveListener = std::function<void(const Run::State& run, const LiveValues&)>;
  using EndListener = std::function<void(RunEnd, const Error*)>;
  using StatusListener = std::function<void(const Status&)>;
  using RecordsListener = std::function<void(const RecordsNotice&)>;
  using Listener = std::variant<LiveListener, EndListener, StatusListener, RecordsListener>;

  std::uint64_t add(Listener listener);
  void remove(std::uint64_t id);
  void call_live(const Run::State& run, const LiveValues& values);
  void call_end(RunEnd how, const Error* error);
  void call_status(const Status& status);
  void call_records(const RecordsNotice& notice);

  /// The thread that calls the callbacks; set once before the first call.
  std::atomic<std::thread::id> delivery_thread{};

 private:
  template <class Listener, class... Args>
  void call(const Args&... args);

  std::mutex calling_;  // held by the delivery thread while it calls out
  std::mutex mutex_;    // guards listeners_ and next_id_; never held while calling out
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zelvo
