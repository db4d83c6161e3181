// Discovery: the probe of one port (does it carry a Zelvo instrument, and the one sought?) and
// the search over several.
#include "kernel/connect/discovery.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "kernel/catalogue.hpp"
#include "kernel/device/device_log.hpp"
#include "kernel/error_patterns.hpp"
#include "kernel/identity_text.hpp"
#include "kernel/line/framing.hpp"
#include "kernel/line/line.hpp"
#include "kernel/line/port_hint.hpp"
#include "kernel/time_source.hpp"

namespace zelvo::kernel {
namespace {

constexpr auto probe_timeout = std::chrono::milliseconds{200};
constexpr double connect_lock_timeout = 5.0;
constexpr double connect_lock_slice = 0.01;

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

void Discovery::probe(ProbeQueue& rtv_queue, const std::string& com_port_to_check,
                      const std::optional<std::string>& sn_to_check) const {
  log_.write(fmt::format("ZELVODEVICE._is_correct_zelvodevice; START: {0}", com_port_to_check),
             "i");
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
    log_.write(fmt::format("ZELVODEVICE._is_correct_zelvodevice; Error {0}: {1}", com_port_to_check,
                           failure.what()),
               "e");
    // The panel shows only "No Module found"; the cause and its fix go to the log and to
    // standard error, where whoever starts the program sees them.
    if (const auto hint = port_hint(com_port_to_check, failure)) {
      log_.write(*hint, "e");
      std::fprintf(stderr, "%s\n", hint->c_str());
    }
  }
  line.close();
  log_.write(fmt::format("ZELVODEVICE._is_correct_zelvodevice; END: {0} :{1}", com_port_to_check,
                         result.value_or("None")),
             "i");
  rtv_queue.put(std::move(result));
}

// Tries the lock in short slices rather than with one timed wait, which ThreadSanitizer cannot
// follow.
bool Discovery::take_lock(std::unique_lock<std::mutex>& lock) const {
  const double deadline = clock_.now() + connect_lock_timeout;
  while (!lock.try_lock()) {
    if (clock_.now() >= deadline) return false;
    clock_.sleep(connect_lock_slice);
  }
  return true;
}

std::optional<std::string> Discovery::discover(const std::vector<std::string>& candidates,
                                               const std::optional<std::string>& sought,
                                               std::unique_lock<std::mutex>& lock) const {
  ProbeQueue results(candidates.size());
  if (candidates.size() == 1) {
    probe(results, candidates.front(), sought);
    return results.take().value_or(std::nullopt);
  }
  if (!take_lock(lock)) {
    log_.write("Could not acquire lock to work on com ports. This process has been started before.",
               "e");
    return std::nullopt;
  }
  std::vector<std::thread> probes;
  probes.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    probes.emplace_back([this, &results, candidate, sought] { probe(results, candidate, sought); });
  }
  for (std::thread& probe : probes) probe.join();
  for (std::size_t taken = 0; taken < probes.size(); ++taken) {
    const auto entry = results.take();
    if (!entry) break;
    if (*entry) return *entry;
  }
  return std::nullopt;
}

}  // namespace zelvo::kernel
