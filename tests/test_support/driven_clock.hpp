// The virtual clock of tests that drive time instead of sleeping through it: kernel, simulator and
// panel share one, so a wait ends as soon as what it waits for happened or everything waits.
//
//   const auto clock = zelvo::test::driven_clock();
//   zelvo::sim::Simulator simulator({.time_scale = 5, .clock = clock});
//   auto device = zelvo::kernel::detail::DeviceAccess::make({}, clock);  // device_test_hook.hpp
//   clock->sleep_for(30);  // the test itself lets 30 instrument seconds pass
#pragma once

#include <chrono>
#include <memory>

#include "support/virtual_clock.hpp"
#include "time_scale.hpp"

namespace zelvo::test {

/// A new virtual clock whose grace period allows for a loaded machine and the sanitizers: it
/// covers the terminal's hand-over of a command to the instrument's side, which nobody can watch
/// and which a saturated machine delays by more than 10 ms.
inline std::shared_ptr<support::VirtualClock> driven_clock() {
  return std::make_shared<support::VirtualClock>(support::VirtualClockOptions{
      .grace = std::chrono::milliseconds{static_cast<long>(25 * kSanitizerSlowdown)}});
}

}  // namespace zelvo::test
