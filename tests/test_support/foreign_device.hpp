// Another kind of device on a pseudo-terminal: it answers every line it receives with the same
// text, the way a modem or a scale would, so discovery must tell it from the instrument.
//
// Thread safety: the device's own thread reads and answers; construction and destruction belong
// to one thread, which the destructor joins.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "kernel/line/pty_pair.hpp"

namespace zelvo::test {

class ForeignDevice {
 public:
  /// Answers each line ended by CR with `reply` and CR LF.
  explicit ForeignDevice(std::string reply = "OK");
  ~ForeignDevice();
  ForeignDevice(const ForeignDevice&) = delete;
  ForeignDevice& operator=(const ForeignDevice&) = delete;

  /// The path to open as a serial port.
  const std::string& path() const { return pty_.slave_path(); }

 private:
  kernel::PtyPair pty_;
  const std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread answerer_;
};

}  // namespace zelvo::test
