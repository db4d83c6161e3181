// StatusPublisher: the status triple's changes, their log lines and bus messages.
#include "kernel/device/status_publisher.hpp"

#include <fmt/format.h>

#include "kernel/bus.hpp"
#include "kernel/device/device_log.hpp"
#include "kernel/device/device_state.hpp"
#include "kernel/log_text.hpp"

namespace zelvo::kernel {

// Applies status changes to the shared state, logs them and sends the resulting triple on the bus.
// A change is sent only if DeviceState reports that a slot really changed, using the triple from
// that same locked step, while publish sends whatever stands. State, log and bus are not owned and
// must outlive this object.
StatusPublisher::StatusPublisher(DeviceState& state, const DeviceLog& log, Bus* bus)
    : state_(state), log_(log), bus_(bus) {}

void StatusPublisher::change(const std::vector<std::string>& change_status, bool publish,
                             const std::string& resp_cmd) const {
  const std::string request = status_list_text(change_status);
  // Written before the change is tried, so a request that alters nothing still leaves this line.
  log_.write(fmt::format("change zelvodevice status to: {0} from: {1}", request, resp_cmd), "d");
  const std::optional<StatusTriple> after = state_.change_status(change_status);
  if (!after || !publish) return;
  // Logged even when there is no bus, since the null test comes after it.
  log_.write(fmt::format("publish zelvodevice status to: {0} from: {1}", request, resp_cmd), "d");
  if (bus_ == nullptr) return;
  bus_->send(StatusMessage{.zelvodevice_status = (*after)[0],
                           .elm_status = (*after)[1],
                           .temp_status = (*after)[2],
                           .device_port = state_.port(),
                           .resp_cmd = resp_cmd});
}

void StatusPublisher::publish() const {
  if (bus_ == nullptr) return;
  const StatusTriple status = state_.status();
  // Here resp_cmd is absent, whereas change without a command sends an empty string.
  bus_->send(StatusMessage{.zelvodevice_status = status[0],
                           .elm_status = status[1],
                           .temp_status = status[2],
                           .device_port = state_.port(),
                           .resp_cmd = std::nullopt});
}

}  // namespace zelvo::kernel
