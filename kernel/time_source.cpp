// Scaled steady clock.
#include "kernel/time_source.hpp"

#include <thread>

namespace zelvo::kernel {

TimeSource::TimeSource(double scale)
    : scale_(scale > 0 ? scale : 1.0), origin_(std::chrono::steady_clock::now()) {}

double TimeSource::now() const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - origin_;
  return elapsed.count() * scale_;
}

void TimeSource::sleep(double seconds) const {
  if (seconds > 0) std::this_thread::sleep_for(real(seconds));
}

std::chrono::steady_clock::duration TimeSource::real(double seconds) const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds / scale_));
}

}  // namespace zelvo::kernel
