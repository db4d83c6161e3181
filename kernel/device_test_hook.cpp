// The test hook of ZelvoDevice.
#include "kernel/device_test_hook.hpp"

#include "kernel/driven_time.hpp"

namespace zelvo::kernel::detail {

std::unique_ptr<ZelvoDevice> DeviceAccess::make(const ZelvoDeviceOptions& options,
                                                std::shared_ptr<support::VirtualClock> clock) {
  if (!clock) return std::make_unique<ZelvoDevice>(options);
  // The shared pointer is moved on and the clock itself is not copied, so the wrapper refers to
  // the very VirtualClock that the caller goes on driving.
  return std::unique_ptr<ZelvoDevice>(new ZelvoDevice(
      options, TimeSource(std::make_shared<const DrivenTime>(DrivenTime{std::move(clock)}))));
}

}  // namespace zelvo::kernel::detail
