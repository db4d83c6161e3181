// Worker threads of the panel.
#include "panel/workers.hpp"

#include <exception>

namespace zelvo::panel {

Workers::~Workers() { join_all(); }

namespace {

// The job, with every exception caught: nothing that goes wrong in a job ends the program.
void run_guarded(const std::function<void()>& job, const Workers::FailureReport& on_failure) {
  std::string what;
  try {
    job();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  try {
    on_failure(what);
  } catch (...) {
    // Nowhere left to report to; the job is over either way.
  }
}

}  // namespace

void Workers::start(std::function<void()> job, FailureReport on_failure) {
  join_finished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(
      {.thread = std::thread([job = std::move(job), on_failure = std::move(on_failure), finished] {
         run_guarded(job, on_failure);
         finished->store(true, std::memory_order_release);
       }),
       .finished = finished});
}

void Workers::join_all() {
  for (auto& worker : workers_) worker.thread.join();
  workers_.clear();
}

void Workers::join_finished() {
  workers_.remove_if([](Worker& worker) {
    if (!worker.finished->load(std::memory_order_acquire)) return false;
    worker.thread.join();
    return true;
  });
}

}  // namespace zelvo::panel
