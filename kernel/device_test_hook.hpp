// Tests only, not installed: builds a ZelvoDevice on a clock that a test drives together with a
// simulator (support/virtual_clock.hpp) in place of real time, and reaches a record's state to set
// up a case without commands. The panel's test mode builds its record here too.
#pragma once

#include <memory>

#include "kernel/device_kernel.hpp"

namespace zelvo::support {
class VirtualClock;
}

namespace zelvo::kernel::detail {

struct DeviceAccess {
  /// A record whose kernel time is `clock`'s (options.time_scale is not used); null = a record
  /// built from `options` alone.
  static std::unique_ptr<ZelvoDevice> make(const ZelvoDeviceOptions& options,
                                           std::shared_ptr<support::VirtualClock> clock);
  /// The record's state: status triple, warnings, recorded values (no log line, no bus message).
  static DeviceState& state(ZelvoDevice& device) { return device.state_; }
};

}  // namespace zelvo::kernel::detail
