// Discovery: which port carries the instrument sought? Each candidate is probed on a temporary
// line (0.2 s time-outs), taken exclusively like the working one: a port another program holds
// is passed by untouched. Probes touch no record; they write the record's log.
//
// Threads: discover() probes several ports on one thread each, while it holds the connect lock
// handed to it (taken in slices, at most 5 s); a single candidate is probed on the calling
// thread without it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/probe_queue.hpp"

namespace zelvo::kernel {

class DeviceLog;
class TimeSource;

class Discovery {
 public:
  Discovery(const TimeSource& clock, const DeviceLog& log) : clock_(clock), log_(log) {}

  /// Probes `port` and puts one entry into `results`: the port name when it carries an
  /// instrument with serial number `sought` (any when absent), else absent. Port failures are
  /// logged (with a hint on standard error where one helps), never thrown.
  void probe(ProbeQueue& results, const std::string& port,
             const std::optional<std::string>& sought) const;
  /// Probes `candidates` (one on this thread; several on one thread each, after taking the
  /// connect lock through `lock`, waiting at most 5 s) and returns the port whose probe first
  /// reported the instrument sought; absent when none did or the lock was not taken.
  std::optional<std::string> discover(const std::vector<std::string>& candidates,
                                      const std::optional<std::string>& sought,
                                      std::unique_lock<std::mutex>& lock) const;

 private:
  bool take_lock(std::unique_lock<std::mutex>& lock) const;

  const TimeSource& clock_;
  const DeviceLog& log_;
};

}  // namespace zelvo::kernel
