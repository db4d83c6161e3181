// Post-command polling: after a command that starts a motion or a mode change, query the
// instrument until it reports the expected state, or give up with a numbered warning.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "kernel/device_kernel.hpp"
#include "kernel/error_patterns.hpp"
#include "kernel/reply_numbers.hpp"
#include "kernel/run/speed_watch.hpp"
#include "kernel/run/temperature_watch.hpp"

namespace zelvo::kernel {

// One status-poll routine: its log texts, pause, query, expected code, limit and warning.
struct StatusPollSpec {
  std::string_view start_text;
  std::string_view true_text;
  std::string_view false_text;
  // Seconds to wait before the first query; 0 asks at once.
  double pause;
  std::string_view query;
  // Compared as text, with the reply tail appended, not as a number.
  std::string_view code;
  // Limit in seconds, turned into a number of queries rather than measured against a clock.
  double timeout;
  // Must be a key of warning_dict, because throw_warning looks up its text there.
  std::string_view warning;
};

namespace {

// The specs are filled by position, so a new or moved field in StatusPollSpec has to be matched in
// each of them.
constexpr StatusPollSpec set_eco_mode{"post_pollSetEcoMode START",
                                      "_post_pollSetEcoMode END; True",
                                      "_post_pollSetEcoMode END; False",
                                      WAIT_TIME_BEFORE_POLLING_ECO,
                                      "getShakeState",
                                      "90",
                                      TIMEOUT_POST_POLL_SET_ECO_MODE,
                                      "505"};
constexpr StatusPollSpec leave_eco_mode{"post_pollLeaveEcoMode START",
                                        "post_pollLeaveEcoMode END; True",
                                        "post_pollLeaveEcoMode END; False",
                                        WAIT_TIME_BEFORE_POLLING_ECO,
                                        "getShakeState",
                                        "3",
                                        TIMEOUT_POST_POLL_LEAVE_ECO_MODE,
                                        "506"};
constexpr StatusPollSpec home_pos{"post_pollHomePos START",
                                  "post_pollHomePos END; True",
                                  "post_pollHomePos END; False",
                                  0,
                                  "getShakeState",
                                  "3",
                                  TIMEOUT_POST_POLL_HOME_POS,
                                  "504"};
// Used for both the normal and the emergency stop, since _post_pollShakeEmergencyOff goes through
// _post_pollShakeOff.
constexpr StatusPollSpec shake_off{"post_pollShakeOff START",
                                   "post_pollShakeOff END; True",
                                   "post_pollShakeOff END; False",
                                   0,
                                   "getShakeState",
                                   "3",
                                   TIMEOUT_POST_POLL_SHAKE_OFF,
                                   "502"};
// Locking and unlocking ask the same query and differ in the code they wait for: "1" here, "3" for
// the unlock position.
constexpr StatusPollSpec elm_lock{"post_pollElmLockPos START",
                                  "post_pollElmLockPos END; True",
                                  "post_pollElmLockPos END; False",
                                  WAIT_TIME_BEFORE_POLLING_ELM,
                                  "getElmState",
                                  "1",
                                  TIMEOUT_POST_POLL_ELM,
                                  "507"};
constexpr StatusPollSpec elm_unlock{"post_pollElmUnlockPos START",
                                    "post_pollElmUnlockPos END; True",
                                    "post_pollElmUnlockPos END; False",
                                    WAIT_TIME_BEFORE_POLLING_ELM,
                                    "getElmState",
                                    "3",
                                    TIMEOUT_POST_POLL_ELM,
                                    "508"};
constexpr StatusPollSpec reset_device{"post_pollResetDevice START",
                                      "post_pollResetDevice END; True",
                                      "post_pollResetDevice END; False",
                                      WAIT_TIME_BEFORE_POLLING_RESET,
                                      "getShakeState",
                                      "3",
                                      TIMEOUT_RESET_DEVICE_CMD,
                                      "509"};

long round_half_even(double value) { return std::lrint(value); }

// Takes its own copy, so sorting leaves the caller's order alone. It needs at least one sample. An
// even count averages the middle two: 498, 500, 502, 510 gives 501.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  if (samples.size() % 2 == 1) return samples[middle];
  return (samples[middle - 1] + samples[middle]) / 2;
}

// The exception ends up in handle_exchange_failure, which records the warning and lets the command
// finish normally. The code must be in warning_dict.
[[noreturn]] void throw_warning(std::string_view code, const CurrentCommand& command) {
  throw ZelvoDeviceHasWarningError(std::string(code), warning_message(code),
                                   command.cmdString.value_or(""));
}

}  // namespace

// Each reading is a full background command, so a line or device error in it throws out of the
// polling routine and is handled like a failure of the outer command.
double ZelvoDevice::query_number(std::string_view query) {
  return parse_decimal(_exec_background_cmd(query), query);
}

// Returns true or throws the spec's warning, so callers need not test for false. With skip_query
// the pause still takes place, but the state then counts as reached without being asked.
bool ZelvoDevice::status_poll_routine(const CurrentCommand& command, const StatusPollSpec& spec,
                                      bool skip_query) {
  _write_log_message(spec.start_text, "d");
  pause(spec.pause);
  const bool reached =
      skip_query || _post_pollGetStatus(command, spec.query, spec.code, spec.timeout);
  _write_log_message(reached ? spec.true_text : spec.false_text, "d");
  if (!reached) throw_warning(spec.warning, command);
  return true;
}

bool ZelvoDevice::run_post_poll(const CurrentCommand& command) {
  const auto status_poll = [&](const StatusPollSpec& spec, bool skip_query = false) {
    return status_poll_routine(command, spec, skip_query);
  };
  switch (command.cmdDictValue->post_call) {
    case PostPoll::none:
      return true;
    case PostPoll::SetEcoMode:
      return status_poll(set_eco_mode);
    case PostPoll::LeaveEcoMode:
      return status_poll(leave_eco_mode);
    case PostPoll::HomePos:
      return status_poll(home_pos);
    case PostPoll::ShakeOff:
      return _post_pollShakeOff(command);
    case PostPoll::ShakeEmergencyOff:
      return _post_pollShakeEmergencyOff(command);
    case PostPoll::ElmLockPos:
      return status_poll(elm_lock);
    case PostPoll::ElmUnlockPos:
      return status_poll(elm_unlock);
    case PostPoll::ResetDevice:
      // Where shaking is unsupported or not known to be supported, getShakeState is not asked and
      // the reset relies on the pause alone.
      return status_poll(reset_device, !get_features().can_shake.value_or(false));
    case PostPoll::ShakeOn:
      return _post_pollShakeOn(command);
    case PostPoll::SetShakeTargetSpeed:
      return _post_pollSetShakeTargetSpeed(command);
    case PostPoll::TempOn:
      return _post_pollTempOn(command);
    case PostPoll::SetTempTarget:
      return _post_pollSetTempTarget(command);
  }
  // Reached just for a value outside the listed enumerators. The switch has no default label, so
  // compilers can warn when a new enumerator lacks a case.
  return true;
}

// Asks until the reply contains the wanted code or the queries are used up. It reports a miss as
// false and leaves the warning to status_poll_routine.
bool ZelvoDevice::_post_pollGetStatus(const CurrentCommand& command, std::string_view statusCmd,
                                      std::string_view poll_status, double timeout) {
  _write_log_message(
      fmt::format("_post_pollGetStatus START - statusCmd: {0}, poll_status: {1}, timeout: {2}",
                  statusCmd, poll_status, timeout),
      "d");
  const double tick = command.cmdDictValue->wait_time;
  // The limit is a count, cut to a whole number: a timeout of 10 and a tick of 0.5 give 20
  // queries. The time spent in the queries comes on top, so the real wait is longer. wait_time
  // must be above zero.
  const auto queries = static_cast<long>(timeout * (1 / tick));
  // The tail marks the end of the value; with the bare code, "3" would also be found in a reply
  // such as "30".
  const std::string wanted = std::string(poll_status) + std::string(commandReturnValueTail);
  for (long i = 0; i < queries; ++i) {
    // An empty reply is allowed and simply counts as not reached yet, so it does not end the
    // polling.
    const std::string reply = _exec_background_cmd(statusCmd, {.allow_empty_read = true});
    if (reply.find(wanted) != std::string::npos) return true;
    pause(tick);
  }
  _write_log_message("_post_pollGetStatus END; Status NOT reached", "d");
  return false;
}

bool ZelvoDevice::_post_pollShakeOff(const CurrentCommand& command) {
  return status_poll_routine(command, shake_off);
}

bool ZelvoDevice::_post_pollShakeEmergencyOff(const CurrentCommand& command) {
  _write_log_message("post_pollShakeEmergencyOff START", "d");
  // The result needs no check, because a missed stop throws and skips the pause and the END line.
  _post_pollShakeOff(command);
  pause(0.5);
  _write_log_message("post_pollShakeEmergencyOff END", "d");
  return true;
}

// Returns the rounded mean and median of several speed readings. wait_time serves just to work out
// their number, and the queries follow each other without a pause.
std::pair<long, long> ZelvoDevice::_post_pollGetSpeed(double time_frame, double wait_time) {
  // At least one sample is taken, which the division and the median below depend on. A frame of 5
  // with a wait of 2 gives 2.5, rounded to 2 samples.
  const long count = round_half_even(std::max(time_frame / wait_time, 1.0));
  std::vector<double> samples;
  for (long i = 0; i < count; ++i) samples.push_back(query_number("gsas"));
  const double mean =
      std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  return {round_half_even(mean), round_half_even(median(samples))};
}

// Without arguments it checks the recorded speed and allows time for a start from standstill, with
// the change equal to the full speed. A speed change while shaking passes its own target and
// difference.
bool ZelvoDevice::_post_pollShakeOn(const CurrentCommand& command, std::optional<long> speed_val,
                                    std::optional<long> speed_change) {
  _write_log_message("post_pollShakeOn START", "d");
  const ShakeSettings settings = state_.shake_settings();
  const long acceleration_now = settings.acceleration;
  const long speed_now = settings.speed;
  const long range = settings.speed_range;
  const long target = speed_val.value_or(speed_now);
  const long change = speed_change.value_or(speed_now);
  pause(speed_up_seconds(acceleration_now, change));
  const auto [mean, median_speed] = _post_pollGetSpeed();
  // Both bounds are exclusive: with a target of 500 and a range of 25, 476 to 524 pass while 475
  // and 525 do not.
  const auto inside = [&](long value) { return target - range < value && value < target + range; };
  // Either figure is enough, so one stray reading does not fail the command: 500, 500, 500, 500
  // and 0 have a mean of 400 but a median of 500.
  const bool reached = inside(mean) || inside(median_speed);
  _write_log_message(fmt::format("post_pollShakeOn END; {0}; Mean: {1}\t Median: {2}",
                                 reached ? "True" : "False", mean, median_speed),
                     "d");
  if (!reached) throw_warning("502", command);
  return true;
}

bool ZelvoDevice::_post_pollSetShakeTargetSpeed(const CurrentCommand& command) {
  _write_log_message("_post_pollSetShakeTargetSpeed START", "d");
  const std::string state(trim_white_space(_exec_background_cmd("getShakeState")));
  // The target comes from the command itself, because the speed record is updated only later, in
  // after_exchange.
  const auto target = static_cast<long>(
      parse_decimal(command.cmdValue.value_or(""), command.cmdString.value_or("")));
  const auto current = static_cast<long>(std::trunc(query_number("getShakeActualSpeed")));
  // The wait depends on the size of the change, up or down: going from 1000 to 300 counts as 700.
  const long change = std::labs(current - target);
  bool result = true;
  // The speed is checked just in state "5". In any other state there is nothing to wait for, and
  // the command counts as successful.
  if (state == "5") {
    result = _post_pollShakeOn(command, target, change);
  } else {
    _write_log_message("Mixing is not on or mixing speed already reached", "d");
  }
  _write_log_message("_post_pollSetShakeTargetSpeed END", "d");
  return result;
}

bool ZelvoDevice::_post_pollTempOn(const CurrentCommand& command) {
  _write_log_message("post_pollTempOn START", "d");
  const double start = query_number("getTempActual");
  const double target = query_number("getTempTarget");
  TemperatureWatch watch(target, start, clock_.now());
  while (watch.pending()) {
    pause(TemperatureWatch::spacing());
    const double now = clock_.now();
    watch.note(now, query_number("getTempActual"));
  }
  if (!watch.reached()) throw_warning(TemperatureWatch::kWarning, command);
  _write_log_message(fmt::format("post_pollTempOn END; True; {0}", watch.latest()), "d");
  return true;
}

bool ZelvoDevice::_post_pollSetTempTarget(const CurrentCommand& command) {
  _write_log_message("_post_pollSetTempTarget START", "d");
  bool result = true;
  // A new target is waited for only while temperature control is on; otherwise the command
  // succeeds without polling.
  if (get_status()[2] == TEMP_ON) {
    result = _post_pollTempOn(command);
  } else {
    _write_log_message("Temp is not on", "d");
  }
  _write_log_message("_post_pollSetTempTarget END", "d");
  return result;
}

}  // namespace zelvo::kernel
