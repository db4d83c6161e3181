// The queue between the facade's delivery thread and the Python threads that read a run.
#include "run_watch.hpp"

namespace zelvo::python {

RunWatch::RunWatch(Shaker& shaker)
    : live_(shaker.on_live_values([this](const LiveValues& values) { push(values); })),
      ends_(shaker.on_run_end([this](RunEnd how, const Error* error) { finish(how, error); })) {}

void RunWatch::begin() {
  std::lock_guard lock(mutex_);
  values_.clear();
  end_.reset();
  error_.reset();
}

void RunWatch::push(const LiveValues& values) {
  {
    std::lock_guard lock(mutex_);
    if (end_) return;
    values_.push_back(values);
  }
  changed_.notify_all();
}

void RunWatch::finish(RunEnd how, const Error* error) {
  {
    std::lock_guard lock(mutex_);
    if (end_) return;
    end_ = how;
    if (error != nullptr) error_ = error->clone();
  }
  changed_.notify_all();
}

RunWatch::Taken RunWatch::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return !values_.empty() || end_.has_value(); });
  if (values_.empty()) return {.values = std::nullopt, .end = end_};
  Taken taken{.values = values_.front(), .end = std::nullopt};
  values_.pop_front();
  return taken;
}

std::optional<RunEnd> RunWatch::wait_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return end_.has_value(); });
  return end_;
}

std::optional<RunEnd> RunWatch::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

std::shared_ptr<const Error> RunWatch::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace zelvo::python
