// The short-lived worker threads that send device commands for the panel.
//
// Each start, stop, clamp or reset action runs on a thread of its own, so the event loop never
// waits for the serial line. Finished threads are joined when the next one starts; the rest are
// joined when the Workers object goes, which the application arranges before the device and the
// thread channel go. Closing the program does not wait for them: it ends the process at once.
//
// Thread safety: start(), join_all() and the destructor are called on the event-loop thread
// only; a worker thread touches nothing here but its own atomic finished flag.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace zelvo::panel {

class Workers {
 public:
  Workers() = default;
  /// Joins every thread still running.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  /// Reports what ended a job early; called on the worker thread.
  using FailureReport = std::function<void(const std::string& what)>;

  /// Runs `job` on a new thread. An exception that leaves `job` ends only that job: its text
  /// (what(), or "unknown error" for one that is not a std::exception) goes to `on_failure`.
  /// An exception from `on_failure` itself is dropped.
  void start(std::function<void()> job, FailureReport on_failure);

  /// Waits for every thread started so far (tests).
  void join_all();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void join_finished();

  std::list<Worker> workers_;
};

}  // namespace zelvo::panel
