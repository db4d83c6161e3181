// The instrument search on a thread of its own.
#include "panel/device_search.hpp"

namespace zelvo::panel {

namespace {

// How long cancel() lets the search run between two closes of the line: a port opened by the
// search after one close is closed again by the next.
constexpr std::chrono::milliseconds kCloseAgainAfter{20};

// On a thread other than the main one, connect reports "no instrument" by returning with the
// line closed instead of throwing.
void connect(kernel::ZelvoDevice& device) {
  device.connect();
  if (!device.is_open()) throw kernel::kernel_error<kernel::ZelvoDeviceCommunicationError>("50016");
}

}  // namespace

DeviceSearch::DeviceSearch(std::unique_ptr<kernel::ZelvoDevice> device,
                           std::function<void()> on_end)
    : device_(std::move(device)) {
  std::promise<void> outcome;
  outcome_ = outcome.get_future();
  thread_ = std::thread(
      [&device = *device_, outcome = std::move(outcome), on_end = std::move(on_end)]() mutable {
        try {
          connect(device);
          outcome.set_value();
        } catch (...) {
          outcome.set_exception(std::current_exception());
        }
        if (on_end) on_end();
      });
}

DeviceSearch::~DeviceSearch() {
  while (!cancel(std::chrono::seconds(1))) {
  }
}

bool DeviceSearch::wait_for(std::chrono::milliseconds limit) const {
  return outcome_.wait_for(limit) == std::future_status::ready;
}

std::unique_ptr<kernel::ZelvoDevice> DeviceSearch::take_device() {
  thread_.join();
  outcome_.get();
  return std::move(device_);
}

bool DeviceSearch::cancel(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    device_->close();
    if (wait_for(kCloseAgainAfter)) {
      thread_.join();
      return true;
    }
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace zelvo::panel
