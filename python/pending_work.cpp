// The threads of interrupted calls, kept until their work is done.
#include "pending_work.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gil.hpp"
#include "interruptible.hpp"

namespace zelvo::python {
namespace {

struct Pending {
  Owner owner = kNoOwner;
  std::thread thread;
  std::shared_ptr<bool> finished;
};

struct Registry {
  std::mutex mutex;  // guards `pending` and every worker's `finished`
  std::condition_variable changed;
  std::vector<Pending> pending;
};

// Never destroyed: a thread handed over after the interpreter's exit (see Worker) is still in it
// when static objects are destroyed, and a joinable std::thread must not be destroyed.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

thread_local bool in_callback = false;

bool pending_for(const Registry& r, Owner owner) {
  return std::any_of(r.pending.begin(), r.pending.end(),
                     [&](const Pending& p) { return p.owner == owner && !*p.finished; });
}

// Waits at most `slice` (absent: no limit) for the work of `owner`, then joins what has finished.
// Returns whether none is left. Needs the GIL.
bool settle(Owner owner, std::optional<std::chrono::milliseconds> slice) {
  if (in_callback) return true;
  Registry& r = registry();
  return without_gil([&] {
    std::vector<Pending> done;
    bool left = false;
    {
      std::unique_lock lock(r.mutex);
      const auto finished = [&] { return !pending_for(r, owner); };
      if (slice) {
        r.changed.wait_for(lock, *slice, finished);
      } else {
        r.changed.wait(lock, finished);
      }
      const auto first = std::stable_partition(r.pending.begin(), r.pending.end(), [&](auto& p) {
        return p.owner != owner || !*p.finished;
      });
      std::move(first, r.pending.end(), std::back_inserter(done));
      r.pending.erase(first, r.pending.end());
      left = pending_for(r, owner);
    }
    for (Pending& p : done) p.thread.join();
    return !left;
  });
}

}  // namespace

Worker::Worker(std::function<void()> body) : finished_(std::make_shared<bool>(false)) {
  thread_ = std::thread([body = std::move(body), finished = finished_] {
    body();
    Registry& r = registry();
    {
      std::lock_guard lock(r.mutex);
      *finished = true;
    }
    r.changed.notify_all();
  });
}

Worker::~Worker() {
  if (thread_.joinable()) leave_to(kNoOwner);
}

void Worker::join() {
  without_gil([this] { thread_.join(); });
}

void Worker::leave_to(Owner owner) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.pending.push_back({.owner = owner, .thread = std::move(thread_), .finished = finished_});
}

void wait_for_pending(Owner owner) {
  while (!settle(owner, kSignalCheck)) check_signals();
}

void finish_pending(Owner owner) { settle(owner, std::nullopt); }

void finish_all_pending() {
  if (in_callback) return;
  for (;;) {
    Owner next = kNoOwner;
    {
      Registry& r = registry();
      std::lock_guard lock(r.mutex);
      if (r.pending.empty()) return;
      next = r.pending.front().owner;
    }
    finish_pending(next);
  }
}

CallbackScope::CallbackScope() { in_callback = true; }

CallbackScope::~CallbackScope() { in_callback = false; }

void disown_pending(Owner owner) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    for (Pending& p : r.pending) {
      if (p.owner == owner) p.owner = kNoOwner;
    }
  }
  r.changed.notify_all();
}

}  // namespace zelvo::python
