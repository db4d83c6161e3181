// The probe of one port: does it carry a Zelvo instrument, and the one sought?
#include <fmt/format.h>

#include <cstdio>

#include "kernel/device_kernel.hpp"
#include "kernel/error_patterns.hpp"
#include "kernel/identity_text.hpp"
#include "kernel/port_permission.hpp"

namespace zelvo::kernel {
namespace {

constexpr auto probe_timeout = std::chrono::milliseconds{200};

// Writes one command by its full name, waits its catalogue wait time and returns the decoded
// reply without surrounding white space.
std::string probe_query(SerialPort& line, std::string_view name, const TimeSource& clock) {
  line.write(std::string(name) + std::string(cmdTail));
  clock.sleep(find_command(name)->wait_time);
  const std::string bytes = line.read(line.in_waiting());
  if (!is_valid_utf8(bytes)) throw Utf8Error("'utf-8' codec can't decode " + byte_literal(bytes));
  return std::string(trim_white_space(bytes));
}

}  // namespace

void ZelvoDevice::_is_correct_zelvodevice(ProbeQueue& rtv_queue,
                                          const std::string& com_port_to_check,
                                          const std::optional<std::string>& sn_to_check) const {
  _write_log_message(
      fmt::format("ZELVODEVICE._is_correct_zelvodevice; START: {0}", com_port_to_check), "i");
  ProbeQueue::Entry result;
  SerialPort line(probe_timeout);
  try {
    line.set_port(com_port_to_check);
    line.open();
    line.reset_input_buffer();
    line.reset_output_buffer();
    if (carries_instrument_mark(probe_query(line, "getDescription", clock_))) {
      if (!sn_to_check ||
          without_leading_zeros(probe_query(line, "getSerial", clock_)) == *sn_to_check) {
        result = com_port_to_check;
      }
    }
  } catch (const std::exception& failure) {
    _write_log_message(fmt::format("ZELVODEVICE._is_correct_zelvodevice; Error {0}: {1}",
                                   com_port_to_check, failure.what()),
                       "e");
    // The panel shows only "No Module found"; the cause and its fix go to the log and to
    // standard error, where whoever starts the program sees them.
    if (const auto hint = permission_hint(com_port_to_check, failure)) {
      _write_log_message(*hint, "e");
      std::fprintf(stderr, "%s\n", hint->c_str());
    }
  }
  line.close();
  _write_log_message(fmt::format("ZELVODEVICE._is_correct_zelvodevice; END: {0} :{1}",
                                 com_port_to_check, result.value_or("None")),
                     "i");
  rtv_queue.put(std::move(result));
}

}  // namespace zelvo::kernel
