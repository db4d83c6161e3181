// The kernel's temperature rule: end time, progress check and three samples in the window.
#include "kernel/run/temperature_watch.hpp"

#include <cmath>

#include "kernel/catalogue.hpp"

namespace zelvo::kernel {
namespace {

// The time between two samples is read off the clock; this much less still counts as a full
// spacing, for a clock whose sums round.
constexpr double clock_rounding = 1e-6;

}  // namespace

TemperatureWatch::TemperatureWatch(double target, double start, double t0)
    : target_(target),
      end_time_(t0 + std::fabs(target - start) / MINIMAL_TEMP_RATE),
      progress_time_(t0 + 1 / MINIMAL_TEMP_RATE),
      last_sample_time_(t0),
      latest_(start) {
  if (end_time_ < progress_time_) {
    end_time_ = t0 + 2 / MINIMAL_TEMP_RATE;
    progress_time_ = end_time_;
  }
}

double TemperatureWatch::spacing() { return 1 / TEMP_SAMPLE_RATE; }

bool TemperatureWatch::inside(double celsius) const {
  return target_ - REACHED_TEMP_OFFSET < celsius && celsius < target_ + REACHED_TEMP_OFFSET;
}

void TemperatureWatch::note(double now, double celsius) {
  if (now - last_sample_time_ < spacing() - clock_rounding) return;
  last_sample_time_ = now;
  latest_ = celsius;
  if (!first_sample_) first_sample_ = celsius;
  if (inside(celsius)) {
    ++in_window_;
    window_reached_ = true;
  } else {
    in_window_ = 0;
  }
  if (in_window_ >= kSamplesInWindow) reached_ = true;
  if (reached_ || given_up_) return;
  const bool no_progress = now > progress_time_ && !window_reached_ &&
                           std::fabs(*first_sample_ - celsius) < kProgressThreshold;
  if (no_progress || now >= end_time_) given_up_ = true;
}

}  // namespace zelvo::kernel
