// The main status the panel shows, readable by worker threads.
//
// The event-loop thread writes it whenever it shows a new instrument status; a worker thread
// reads it before a command that must not be sent while the panel shows "ERROR".
//
// Thread safety: store() and load() may be called from any thread; one mutex guards the text.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace zelvo::panel {

/// A status text with one writer (the event loop) and any number of readers.
class ShownStatus {
 public:
  void store(std::string status) {
    const std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }
  std::string load() const {
    const std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  mutable std::mutex mutex_;  // guards status_
  std::string status_;
};

}  // namespace zelvo::panel
