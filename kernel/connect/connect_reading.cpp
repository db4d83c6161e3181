// Connecting, second half: reading identity, features and ranges from the instrument found, and
// bringing a shaking, unclamped or heating instrument to rest -- or, for a record that adopts
// runs, taking a shaking one over as the run in progress and leaving temperature control on.
//
// The commands run as internal foreground commands without publication, so every failure comes
// back here. A "u" (50005) inside a feature group marks the feature as missing and ends the
// group; anywhere else it fails like any other command. A device error or warning ends the
// reading but leaves the instrument connected.
#include <fmt/format.h>

#include <array>

#include "kernel/device_kernel.hpp"
#include "kernel/error_patterns.hpp"
#include "kernel/identity_text.hpp"
#include "kernel/reply_numbers.hpp"
#include "kernel/run/run_controller.hpp"

namespace zelvo::kernel {
namespace {

// Acceleration range of an instrument that cannot report its own.
constexpr long default_min_acc = 1;
constexpr long default_max_acc = 30;
// getShakeState code of eco mode.
constexpr std::string_view eco_state = "90";

bool contains_any(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// The whole-number part of a reply such as "3000.0".
long whole_part(std::string_view reply, std::string_view query) {
  const std::string_view trimmed = trim_white_space(reply);
  return parse_integer(trimmed.substr(0, trimmed.find('.')), query);
}

// Reads the two rows of a range, minimum first, storing each value with `store` as it comes;
// false when a row was answered "u".
template <class Number, class Query>
bool read_range(const Query& query, std::array<std::string_view, 2> rows,
                Number (*parse)(std::string_view, std::string_view),
                void (DeviceState::*store)(bool is_max, Number), DeviceState& state) {
  for (const bool is_max : {false, true}) {
    const std::string_view row = rows[is_max ? 1 : 0];
    const auto reply = query(row);
    if (!reply) return false;
    (state.*store)(is_max, parse(*reply, row));
  }
  return true;
}

}  // namespace

bool ZelvoDevice::read_instrument(CommandEvent* cmd_event) {
  const std::string name = state_.port().value_or("");
  try {
    line_.open(name);
  } catch (const SerialError& error) {
    _write_log_message(fmt::format("Cannot open ZelvoDevice com port: {0}", error.what()), "e");
    return false;
  }
  _write_log_message(fmt::format("Opened ZelvoDevice com port: {0}", name), "d");
  try {
    read_specifications(cmd_event);
  } catch (const ZelvoDeviceHasError&) {
  } catch (const ZelvoDeviceHasWarningError&) {
  } catch (const ZelvoDeviceError&) {
    _write_log_message("Error while trying to retrieve zelvodevice specifications.", "e");
    line_.close();
    return false;
  }
  return true;
}

std::string ZelvoDevice::connect_cmd(std::string_view cmdString, CommandEvent* cmd_event) {
  return exec_cmd(cmdString, {.publish = false}, cmd_event, true).value_or("");
}

std::optional<std::string> ZelvoDevice::group_cmd(std::string_view cmdString,
                                                  CommandEvent* cmd_event) {
  try {
    return connect_cmd(cmdString, cmd_event);
  } catch (const ZelvoDeviceExecCmdError& error) {
    if (error.error_no != "50005") throw;
    return std::nullopt;
  }
}

void ZelvoDevice::read_specifications(CommandEvent* cmd_event) {
  const std::string serial =
      without_leading_zeros(without_line_end(connect_cmd("getSerial", cmd_event)));
  state_.set_serial_number(serial);
  const std::string description =
      type_text(without_line_end(connect_cmd("getDescription", cmd_event)));
  state_.set_description(description);
  if (read_version_) read_version(cmd_event);
  read_shake_features(cmd_event);
  read_clamp_feature(cmd_event);
  read_temp_feature(cmd_event);
  connect_cmd("gel", cmd_event);
  if (adopt_run_) note_found_run(cmd_event);
}

void ZelvoDevice::read_version(CommandEvent* cmd_event) {
  std::string version;
  try {
    const std::string reply = connect_cmd("getVersion", cmd_event);
    if (reply != rtv_error) version = without_line_end(reply);
  } catch (const ZelvoDeviceExecCmdError&) {
  }
  state_.set_version(std::move(version));
}

void ZelvoDevice::note_found_run(CommandEvent* cmd_event) {
  const StatusTriple status = get_status();
  if (status[0] != RUN) return runs_->note_found(std::nullopt, false);
  const long speed =
      whole_part(connect_cmd("getShakeTargetSpeed", cmd_event), "getShakeTargetSpeed");
  const long left =
      whole_part(connect_cmd("getShakeRemainingTime", cmd_event), "getShakeRemainingTime");
  _write_log_message(
      fmt::format("Found a run on the instrument: {0} rpm, {1} s left; it is taken over", speed,
                  left),
      "i");
  runs_->note_found(RunPlan{.shaking = true,
                            .speed = fmt::format("{:04}", speed),
                            .acceleration = fmt::format("{:02}", state_.acceleration()),
                            .seconds = left},
                    status[2] == TEMP_ON);
}

void ZelvoDevice::read_shake_features(CommandEvent* cmd_event) {
  const auto acceleration = group_cmd("getShakeAcceleration", cmd_event);
  if (!acceleration) return state_.set_feature(&Features::can_shake, false);
  const long value = parse_integer(*acceleration, "getShakeAcceleration");
  state_.set_acceleration(value);
  const auto query = [&](std::string_view row) { return group_cmd(row, cmd_event); };
  if (!read_range(query, {"getShakeMinRpm", "getShakeMaxRpm"}, whole_part,
                  &DeviceState::set_speed_limit, state_)) {
    return state_.set_feature(&Features::can_shake, false);
  }
  state_.set_feature(&Features::can_shake, true);

  std::optional<long> min_acc;
  std::optional<long> max_acc;
  if (const auto reply = group_cmd("getShakeAccelerationMin", cmd_event)) {
    min_acc = whole_part(*reply, "getShakeAccelerationMin");
    if (const auto max_reply = group_cmd("getShakeAccelerationMax", cmd_event)) {
      max_acc = whole_part(*max_reply, "getShakeAccelerationMax");
    }
  }
  const bool both = min_acc && max_acc;
  state_.set_acceleration_range(both ? *min_acc : default_min_acc,
                                both ? *max_acc : default_max_acc);

  const std::string state = connect_cmd("getShakeState", cmd_event);
  if (trim_white_space(state) == eco_state) {
    // Eco mode is a resting state: wake the drive instead of stopping a motor that stands.
    _change_zelvodevice_status({std::string(ECO)});
    connect_cmd("leaveEcoMode", cmd_event);
  } else if (contains_any(state, "05")) {
    _change_zelvodevice_status({std::string(RUN)});
    if (adopt_run_) return;
    connect_cmd("shakeEmergencyOff", cmd_event);
    connect_cmd("shakeGoHome", cmd_event);
  } else if (contains_any(state, "12367")) {
    _change_zelvodevice_status({std::string(IDLE)});
  }
}

void ZelvoDevice::read_clamp_feature(CommandEvent* cmd_event) {
  const auto state = group_cmd("getElmState", cmd_event);
  if (!state) return state_.set_feature(&Features::can_elm, false);
  if (contains_any(*state, "1")) {
    _change_zelvodevice_status({std::string(ELM_CLOSED)});
  } else if (contains_any(*state, "3")) {
    _change_zelvodevice_status({std::string(ELM_OPEN)});
    if (!group_cmd("setElmLockPos", cmd_event))
      return state_.set_feature(&Features::can_elm, false);
  }
  state_.set_feature(&Features::can_elm, true);
}

void ZelvoDevice::read_temp_feature(CommandEvent* cmd_event) {
  const auto state = group_cmd("getTempStateAsString", cmd_event);
  if (!state) return state_.set_feature(&Features::can_temp, false);
  if (state->find("on") != std::string::npos) {
    _change_zelvodevice_status({std::string(TEMP_ON)});
    if (!adopt_run_ && !group_cmd("tempOff", cmd_event)) {
      return state_.set_feature(&Features::can_temp, false);
    }
  }
  const auto query = [&](std::string_view row) { return group_cmd(row, cmd_event); };
  state_.set_feature(&Features::can_temp,
                     read_range(query, {"getTempMin", "getTempMax"}, parse_decimal,
                                &DeviceState::set_temp_limit, state_));
}

}  // namespace zelvo::kernel
