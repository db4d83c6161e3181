// The command catalogue: the 66 commands the kernel knows, in their fixed order, with alias, wait
// time, post-poll routine, resulting status and the statuses in which each may be issued; the
// framing constants of the line protocol; the timing constants of polling and monitoring.
//
// Everything here is constant data built before the first device record and never changed, so
// every lookup is lock-free and may be called from any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kernel/status.hpp"

namespace zelvo::kernel {

// Timing constants, in seconds unless stated.
inline constexpr double CHECK_ZELVODEVICE_INTERVAL = 0.5;
inline constexpr double WAIT_TIME_BEFORE_POLLING_ELM = 2;
inline constexpr double WAIT_TIME_BEFORE_POLLING_ECO = 2;
inline constexpr double WAIT_TIME_BEFORE_POLLING_RESET = 10;
inline constexpr double TIMEOUT_RESET_DEVICE_CMD = 20;
inline constexpr double TIMEOUT_POST_POLL_SET_ECO_MODE = 4;
inline constexpr double TIMEOUT_POST_POLL_LEAVE_ECO_MODE = 4;
inline constexpr double TIMEOUT_POST_POLL_SHAKE_OFF = 35;
/// Longest wait for the late bytes of a monitor query's reply before the query is asked again.
inline constexpr double LATE_REPLY_DRAIN_TIME = 2;
inline constexpr double TIMEOUT_POST_POLL_HOME_POS = 6;
inline constexpr double TIMEOUT_POST_POLL_ELM = 6;
inline constexpr double MIN_ACCELERATION_TIME_1000 = 2;
inline constexpr double MIN_ACCELERATION_TIME_3000 = 3;
inline constexpr double MIN_ACCELERATION_TIME_5000 = 4;
/// Slowest temperature change the temperature poll allows for, degrees Celsius per second.
inline constexpr double MINIMAL_TEMP_RATE = 0.025;
/// Half-width of the band around the target temperature that counts as reached, degrees Celsius.
inline constexpr double REACHED_TEMP_OFFSET = 0.25;
/// Temperature samples per second taken by the temperature poll.
inline constexpr double TEMP_SAMPLE_RATE = 0.5;

// Framing of the line protocol.
inline constexpr std::string_view cmdTail = "\r";
inline constexpr std::string_view commandReturnValueTail = "\r\n";
inline constexpr char commandErrorValue = 'e';
inline constexpr char commandUnknownValue = 'u';
inline constexpr std::string_view errorMsgHead = "e ";
inline constexpr std::string_view rtv_ok = "ok\r\n";
inline constexpr std::string_view rtv_error = "e\r\n";
inline constexpr std::string_view rtv_unknown = "u\r\n";

/// The post-poll routine a command names; the device maps each to its routine.
enum class PostPoll {
  none,
  ResetDevice,
  SetEcoMode,
  LeaveEcoMode,
  ShakeOn,
  ShakeOff,
  ShakeEmergencyOff,
  HomePos,
  ElmLockPos,
  ElmUnlockPos,
  SetShakeTargetSpeed,
  TempOn,
  SetTempTarget,
};

/// Whether a command may be issued while the status triple holds each value (no flag for EXEC).
struct Permissions {
  bool IDLE, RUN, ECO, ERROR, ELM_OPEN, ELM_CLOSED, TEMP_ON, TEMP_OFF;

  /// The flag of a status value; values without a flag (EXEC, unknown text) give false.
  bool allows(std::string_view status) const;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

/// One entry of `commandDict`.
struct CommandEntry {
  std::string_view name;
  /// Short name accepted in place of the name; empty = none.
  std::string_view alias;
  /// Seconds between writing the command and reading its reply; also the tick of its post-poll.
  double wait_time;
  PostPoll post_call;
  /// Whether the post-poll routine runs when the caller does not say.
  bool post_call_exec;
  /// Status values taken after success; empty = keep the status.
  std::vector<std::string_view> post_status;
  Permissions flags;
  /// Line-break positions for showing the name on several lines (not used by the kernel).
  std::vector<int> nl_split_pos;
};

/// The 66 entries, in table order.
std::span<const CommandEntry> commandDict();

/// The entry of a command name (exact, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

/// The first entry, in table order, whose alias equals `alias`, or null. Empty never matches.
const CommandEntry* find_alias(std::string_view alias);

/// The entry used for any command string that is neither a name nor an alias.
const CommandEntry& unknown_command_entry();

/// Commands the kernel answers itself, without the instrument.
inline constexpr std::string_view cmd_list_APIExclusive[] = {"getErrorDescription",
                                                             "getWarningList"};
/// Commands whose first read may be empty or incomplete without being an error.
inline constexpr std::string_view cmd_list_FirstReadEmpty[] = {
    "setEcoMode", "leaveEcoMode", "unknownCommand", "setElmLockPos", "setElmUnlockPos"};

bool is_api_exclusive(std::string_view name);
bool is_first_read_empty(std::string_view name);

}  // namespace zelvo::kernel
