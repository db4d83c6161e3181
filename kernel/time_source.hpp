// The one clock of the kernel: every sleep, timed wait and clock reading goes through a
// TimeSource. At scale 1 it is real time; at scale k every duration passes k times faster, which
// lets tests run the long polls and runs together with a simulator running at the same scale.
// Immutable after construction, so safe from any thread.
#pragma once

#include <chrono>

namespace zelvo::kernel {

class TimeSource {
 public:
  /// `scale` > 0: how many kernel seconds pass per real second.
  explicit TimeSource(double scale = 1.0);

  double scale() const noexcept { return scale_; }
  /// Kernel seconds since an arbitrary fixed origin; monotonic.
  double now() const;
  /// Sleeps `seconds` kernel seconds (nothing for zero or less).
  void sleep(double seconds) const;
  /// The real duration of `seconds` kernel seconds.
  std::chrono::steady_clock::duration real(double seconds) const;

 private:
  double scale_;
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace zelvo::kernel
