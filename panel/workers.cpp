// Worker threads of the panel.
#include "panel/workers.hpp"

namespace zelvo::panel {

Workers::~Workers() { join_all(); }

void Workers::start(std::function<void()> job) {
  join_finished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({.thread = std::thread([job = std::move(job), finished] {
                        job();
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
