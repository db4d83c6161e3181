// The probe of one port: does it carry a Zelvo instrument, and the one sought?
#include <fmt/format.h>

#include <cstdio>

#include "kernel/device_kernel.hpp"
#include "kernel/error_patterns.hpp"
#include "kernel/identity_text.hpp"
#include "kernel/line/port_hint.hpp"

namespace zelvo::kernel {
namespace {

constexpr auto probe_timeout = std::chrono::milliseconds{200};

// Writes one command by its full name, waits its catalogue wait time and returns the decoded
// reply without surrounding white space.
std::string probe_query(Line::Exchange& line, std::string_view name) {
  line.put(std::string(name) + std::string(cmdTail));
  line.wait_after_write(find_command(name)->wait_time);
  const std::string bytes = line.read_waiting();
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
  Line line(clock_, {}, probe_timeout);
  try {
    line.open(com_port_to_check);
    Line::Exchange exchange = line.begin();
    exchange.discard_buffers();
    if (carries_instrument_mark(probe_query(exchange, "getDescription"))) {
      if (!sn_to_check ||
          without_leading_zeros(probe_query(exchange, "getSerial")) == *sn_to_check) {
        result = com_port_to_check;
      }
    }
  } catch (const std::exception& failure) {
    _write_log_message(fmt::format("ZELVODEVICE._is_correct_zelvodevice; Error {0}: {1}",
                                   com_port_to_check, failure.what()),
                       "e");
    // The panel shows only "No Module found"; the cause and its fix go to the log and to
    // standard error, where whoever starts the program sees them.
    if (const auto hint = port_hint(com_port_to_check, failure)) {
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
