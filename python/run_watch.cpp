// The queue between the facade's delivery thread and the Python threads that read a run.
#include "run_watch.hpp"

namespace zelvo::python {

RunWatch::RunWatch(Shaker& shaker)
    : live_(shaker.on_live_values([this](const LiveValues& values) { push(values); })),
      ends_(shaker.on_run_end([this](RunEnd, const Error*) { wake(); })) {}

void RunWatch::push(const LiveValues& values) {
  {
    std::lock_guard lock(mutex_);
    values_.push_back(values);
  }
  changed_.notify_all();
}

void RunWatch::wake() {
  // Taken and released so that a taker between its check and its wait sees the notification.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

// The end counts once it has been delivered: the run's last values come before it.
RunWatch::Taken RunWatch::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return !values_.empty() || run_.end_delivered(); });
  if (values_.empty()) {
    return {.values = std::nullopt, .end = run_.end_delivered() ? run_.end() : std::nullopt};
  }
  Taken taken{.values = values_.front(), .end = std::nullopt};
  values_.pop_front();
  return taken;
}

std::optional<RunEnd> RunWatch::wait_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return run_.end_delivered(); });
  return run_.end_delivered() ? run_.end() : std::nullopt;
}

}  // namespace zelvo::python
