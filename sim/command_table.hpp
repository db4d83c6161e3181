// The instrument's command vocabulary: every command it knows, by full name and by alias, the
// feature it belongs to and the kind of value digits it takes, plus the parser that turns one
// received line into a command and its value. Constant data; safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvo::sim {

/// Every command the instrument knows.
enum class Command : std::uint8_t {
  getSerial,
  getVersion,
  info,
  getDescription,
  resetDevice,
  getErrorList,
  enableCLED,
  disableCLED,
  setEcoMode,
  leaveEcoMode,
  shakeOn,
  getShakeRemainingTime,
  shakeOff,
  shakeOffWithDeenergizeSoleonid,
  shakeEmergencyOff,
  shakeOffNonZeroPos,
  shakeGoHome,
  getShakeState,
  getShakeStateAsString,
  getShakeZPV,
  getShakeTargetSpeed,
  getShakeActualSpeed,
  getShakeMinRpm,
  getShakeMaxRpm,
  getShakeAcceleration,
  getShakeAccelerationMin,
  getShakeAccelerationMax,
  setElmLockPos,
  setElmUnlockPos,
  getElmState,
  getElmStateAsString,
  shakeOnWithRuntime,
  setShakeTargetSpeed,
  setShakeAcceleration,
  tempOn,
  tempOff,
  getTempState,
  getTempStateAsString,
  getTempTarget,
  setTempTarget,
  getTempActual,
  getTempMin,
  getTempMax,
  disableBootScreen,
  enableBootScreen,
  flashLed,
  getCLED,
  setBuzzer,
  getShakeDefaultDirection,
  getShakeSpeedLimitMax,
  getShakeSpeedLimitMin,
  setShakeDefaultDirection,
  setShakeDirection,
  setShakeSpeedLimitMax,
  setShakeSpeedLimitMin,
  getTempLimiterMax,
  getTempLimiterMin,
  setTempLimiterMax,
  setTempLimiterMin,
  getElmSelftest,
  getElmStartupPosition,
  setElmSelftest,
  setElmStartupPosition,
};

/// The part of the instrument a command needs.
enum class Feature : std::uint8_t { base, shake, clamp, temperature };

/// What may follow the command name.
enum class ValueKind : std::uint8_t {
  none,    ///< no digits
  number,  ///< unsigned decimal digits, required
  tenths,  ///< tenths of a degree, required, optionally preceded by "-"
};

/// One row of the command table.
struct CommandInfo {
  Command command;
  std::string_view name;
  std::string_view alias;  ///< empty when the command has none
  Feature feature;
  ValueKind value;
  bool answers_late;  ///< the reply comes after the host's usual read delay
};

/// One received line, split into command and value.
struct ParsedLine {
  /// The command named, or absent when the name is neither a name nor an alias.
  const CommandInfo* info = nullptr;
  /// The value digits with their sign; absent when the line has none.
  std::optional<long> value;
  /// Digits where the command takes none, or more digits than any accepted value has.
  bool malformed_value = false;
};

/// Parses one line (without its CR). Names and aliases match exactly, letter case included; the
/// trailing digits are the value, and a "-" right before them is a sign only for `tenths` commands.
ParsedLine parse_line(std::string_view line);

/// The row of `command`.
const CommandInfo& info_of(Command command);

}  // namespace zelvo::sim
