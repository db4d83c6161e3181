// Connecting the instrument on a thread of its own, so that the window goes on answering its
// events (the close request above all) while the kernel searches the ports and reads the
// instrument, which can take from a fraction of a second to a minute.
//
// The search thread calls ZelvoDevice::connect and nothing else; the device is handed back to
// the caller once the thread has ended. A search that finds no instrument comes back as the
// kernel's ZelvoDeviceCommunicationError 50016 ("No Module found"), as a connect on the main
// thread raises it; any other failure of connect comes back as it was thrown.
//
// Thread safety: a DeviceSearch is created, asked and destroyed on one thread (the event-loop
// thread). The search thread owns the device until it ends; cancel() reaches the device only
// through ZelvoDevice::close(), which any thread may call.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "kernel/device_kernel.hpp"

namespace zelvo::panel {

class DeviceSearch {
 public:
  /// Starts connecting `device` on a new thread, which calls `on_end` (when given) once the
  /// search has ended, so that a waiting event loop can be woken.
  explicit DeviceSearch(std::unique_ptr<kernel::ZelvoDevice> device,
                        std::function<void()> on_end = {});
  /// Cancels a search still running (as cancel() does, without a limit) and joins the thread.
  ~DeviceSearch();
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;

  /// Waits at most `limit` for the search to end; true when it has ended.
  bool wait_for(std::chrono::milliseconds limit) const;

  /// The connected device, once the search has ended (wait_for returned true). Throws what
  /// the search ended with: ZelvoDeviceCommunicationError 50016 when no instrument was found,
  /// or the failure connect threw. Call once.
  std::unique_ptr<kernel::ZelvoDevice> take_device();

  /// Ends a running search: closes the device's line, again and again, so that a wait or a
  /// command in progress fails and the search gives up, until the thread has ended or `limit`
  /// has passed. Returns whether the thread has ended (and was joined).
  bool cancel(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<kernel::ZelvoDevice> device_;
  std::future<void> outcome_;  ///< ready when the thread's work is over
  std::thread thread_;
};

}  // namespace zelvo::panel
