// StatusPublisher: changes a record's status triple, logs the change and tells the bus about it
// on the topic "change_zelvodevice_status".
//
// Threads: any thread may call it. It takes no lock of its own: the state's lock is held only
// inside DeviceState, and bus messages are sent after it, on the calling thread.
#pragma once

#include <string>
#include <vector>

namespace zelvo::kernel {

class Bus;
class DeviceLog;
class DeviceState;

class StatusPublisher {
 public:
  /// `bus` null: nothing is sent.
  StatusPublisher(DeviceState& state, const DeviceLog& log, Bus* bus);

  /// Changes the status triple: each value goes into its slot, values of no slot are skipped.
  /// Publishes the whole triple, with `resp_cmd`, when a slot changed and `publish` is true.
  void change(const std::vector<std::string>& change_status, bool publish = true,
              const std::string& resp_cmd = "") const;
  /// Sends the current status (without `resp_cmd`).
  void publish() const;

 private:
  DeviceState& state_;
  const DeviceLog& log_;
  Bus* const bus_;
};

}  // namespace zelvo::kernel
