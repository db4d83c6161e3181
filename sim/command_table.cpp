// The command table as data, and the line parser.
#include "sim/command_table.hpp"

#include <array>
#include <cstddef>

namespace zelvo::sim {
namespace {

using enum Command;
using F = Feature;
using V = ValueKind;

// Names for the last column of the table, answers_late, so that a row does not end in a bare true
// or false.
constexpr bool kLate = true;
constexpr bool kAtOnce = false;

// Ordered as the enum, so that a command's row is table[command].
constexpr std::array kTable{
    CommandInfo{getSerial, "getSerial", "", F::base, V::none, kAtOnce},
    CommandInfo{getVersion, "getVersion", "", F::base, V::none, kAtOnce},
    CommandInfo{info, "info", "", F::base, V::none, kAtOnce},
    CommandInfo{getDescription, "getDescription", "v", F::base, V::none, kAtOnce},
    CommandInfo{resetDevice, "resetDevice", "reset", F::base, V::none, kAtOnce},
    CommandInfo{getErrorList, "getErrorList", "gel", F::base, V::none, kAtOnce},
    CommandInfo{enableCLED, "enableCLED", "", F::base, V::none, kAtOnce},
    CommandInfo{disableCLED, "disableCLED", "", F::base, V::none, kAtOnce},
    CommandInfo{setEcoMode, "setEcoMode", "sem", F::shake, V::none, kLate},
    CommandInfo{leaveEcoMode, "leaveEcoMode", "lem", F::shake, V::none, kLate},
    CommandInfo{shakeOn, "shakeOn", "son", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeRemainingTime, "getShakeRemainingTime", "gsrt", F::shake, V::none, kAtOnce},
    CommandInfo{shakeOff, "shakeOff", "soff", F::shake, V::none, kAtOnce},
    CommandInfo{shakeOffWithDeenergizeSoleonid, "shakeOffWithDeenergizeSoleonid", "soffwds",
                F::shake, V::none, kAtOnce},
    CommandInfo{shakeEmergencyOff, "shakeEmergencyOff", "seoff", F::shake, V::none, kAtOnce},
    CommandInfo{shakeOffNonZeroPos, "shakeOffNonZeroPos", "soffnzp", F::shake, V::none, kAtOnce},
    CommandInfo{shakeGoHome, "shakeGoHome", "sgh", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeState, "getShakeState", "gsst", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeStateAsString, "getShakeStateAsString", "gsstas", F::shake, V::none,
                kAtOnce},
    CommandInfo{getShakeZPV, "getShakeZPV", "", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeTargetSpeed, "getShakeTargetSpeed", "gsts", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeActualSpeed, "getShakeActualSpeed", "gsas", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeMinRpm, "getShakeMinRpm", "gsmin", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeMaxRpm, "getShakeMaxRpm", "gsmax", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeAcceleration, "getShakeAcceleration", "gsa", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeAccelerationMin, "getShakeAccelerationMin", "gsamin", F::shake, V::none,
                kAtOnce},
    CommandInfo{getShakeAccelerationMax, "getShakeAccelerationMax", "gsamax", F::shake, V::none,
                kAtOnce},
    CommandInfo{setElmLockPos, "setElmLockPos", "selp", F::clamp, V::none, kLate},
    CommandInfo{setElmUnlockPos, "setElmUnlockPos", "seup", F::clamp, V::none, kLate},
    CommandInfo{getElmState, "getElmState", "ges", F::clamp, V::none, kAtOnce},
    CommandInfo{getElmStateAsString, "getElmStateAsString", "gesas", F::clamp, V::none, kAtOnce},
    CommandInfo{shakeOnWithRuntime, "shakeOnWithRuntime", "sonwr", F::shake, V::number, kAtOnce},
    CommandInfo{setShakeTargetSpeed, "setShakeTargetSpeed", "ssts", F::shake, V::number, kAtOnce},
    CommandInfo{setShakeAcceleration, "setShakeAcceleration", "ssa", F::shake, V::number, kAtOnce},
    CommandInfo{tempOn, "tempOn", "ton", F::temperature, V::none, kAtOnce},
    CommandInfo{tempOff, "tempOff", "toff", F::temperature, V::none, kAtOnce},
    CommandInfo{getTempState, "getTempState", "gts", F::temperature, V::none, kAtOnce},
    CommandInfo{getTempStateAsString, "getTempStateAsString", "gtsas", F::temperature, V::none,
                kAtOnce},
    CommandInfo{getTempTarget, "getTempTarget", "gtt", F::temperature, V::none, kAtOnce},
    CommandInfo{setTempTarget, "setTempTarget", "stt", F::temperature, V::tenths, kAtOnce},
    CommandInfo{getTempActual, "getTempActual", "gta", F::temperature, V::none, kAtOnce},
    CommandInfo{getTempMin, "getTempMin", "gtmin", F::temperature, V::none, kAtOnce},
    CommandInfo{getTempMax, "getTempMax", "gtmax", F::temperature, V::none, kAtOnce},
    CommandInfo{disableBootScreen, "disableBootScreen", "", F::base, V::none, kAtOnce},
    CommandInfo{enableBootScreen, "enableBootScreen", "", F::base, V::none, kAtOnce},
    CommandInfo{flashLed, "flashLed", "", F::base, V::none, kAtOnce},
    CommandInfo{getCLED, "getCLED", "", F::base, V::none, kAtOnce},
    CommandInfo{setBuzzer, "setBuzzer", "", F::base, V::number, kAtOnce},
    CommandInfo{getShakeDefaultDirection, "getShakeDefaultDirection", "", F::shake, V::none,
                kAtOnce},
    CommandInfo{getShakeSpeedLimitMax, "getShakeSpeedLimitMax", "", F::shake, V::none, kAtOnce},
    CommandInfo{getShakeSpeedLimitMin, "getShakeSpeedLimitMin", "", F::shake, V::none, kAtOnce},
    CommandInfo{setShakeDefaultDirection, "setShakeDefaultDirection", "", F::shake, V::number,
                kAtOnce},
    CommandInfo{setShakeDirection, "setShakeDirection", "", F::shake, V::number, kAtOnce},
    CommandInfo{setShakeSpeedLimitMax, "setShakeSpeedLimitMax", "", F::shake, V::number, kAtOnce},
    CommandInfo{setShakeSpeedLimitMin, "setShakeSpeedLimitMin", "", F::shake, V::number, kAtOnce},
    CommandInfo{getTempLimiterMax, "getTempLimiterMax", "", F::temperature, V::none, kAtOnce},
    CommandInfo{getTempLimiterMin, "getTempLimiterMin", "", F::temperature, V::none, kAtOnce},
    CommandInfo{setTempLimiterMax, "setTempLimiterMax", "", F::temperature, V::tenths, kAtOnce},
    CommandInfo{setTempLimiterMin, "setTempLimiterMin", "", F::temperature, V::tenths, kAtOnce},
    CommandInfo{getElmSelftest, "getElmSelftest", "", F::clamp, V::none, kAtOnce},
    CommandInfo{getElmStartupPosition, "getElmStartupPosition", "", F::clamp, V::none, kAtOnce},
    CommandInfo{setElmSelftest, "setElmSelftest", "", F::clamp, V::number, kAtOnce},
    CommandInfo{setElmStartupPosition, "setElmStartupPosition", "", F::clamp, V::number, kAtOnce},
};

// Compares each row's command with its index, then the row count with the last enumerator plus
// one. The second test catches rows missing at the end, which the loop cannot see. It names the
// last enumerator, so a command appended to the enum must take the place of setElmStartupPosition
// here.
constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].command) != i) return false;
  }
  return kTable.size() == static_cast<std::size_t>(setElmStartupPosition) + 1;
}
// Stops the build on a misplaced or missing row, since info_of() would otherwise quietly return
// the data of another command.
static_assert(rows_follow_enum(), "rows must follow the order of enum Command");

// More digits than this cannot be a value the instrument accepts.
constexpr std::size_t kMaxValueDigits = 9;

// Looks through the names and aliases in table order and returns a pointer into the constant
// table, which stays valid for the whole run; null means no match.
const CommandInfo* find(std::string_view name) {
  // Rows without an alias hold an empty one, so an empty name would match the first of them: a
  // line of digits alone, such as "123", would be read as getSerial.
  if (name.empty()) return nullptr;
  for (const CommandInfo& row : kTable) {
    if (row.name == name || row.alias == name) return &row;
  }
  return nullptr;
}

// A plain range test, independent of the locale and well defined for negative char values, unlike
// std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Indexes without a search or a bounds check, relying on the row order asserted above and on
// `command` being one of the enumerators.
const CommandInfo& info_of(Command command) { return kTable[static_cast<std::size_t>(command)]; }

// Cuts the line into a name and its trailing digits, looks the name up, then converts the digits.
// "ssts1200" gives setShakeTargetSpeed with 1200; "stt-105" gives setTempTarget with -105, which
// is -10.5 degrees. An unknown name leaves `info` null, and then neither the value nor the
// malformed flag is set, even if digits were present.
ParsedLine parse_line(std::string_view line) {
  // Scans backwards from the end, which works because no name or alias in the table ends in a
  // digit. A line of digits alone leaves an empty name.
  std::size_t name_end = line.size();
  while (name_end > 0 && is_digit(line[name_end - 1])) --name_end;
  std::string_view name = line.substr(0, name_end);
  const std::string_view digits = line.substr(name_end);

  bool negative = false;
  ParsedLine parsed;
  parsed.info = find(name);
  // A "-" before the digits is still part of the name at this point, so the first lookup of
  // "stt-105" searches for "stt-" and fails. Only then is the sign split off. Without digits,
  // "stt-" remains an unknown command.
  if (parsed.info == nullptr && !digits.empty() && name.ends_with('-')) {
    const CommandInfo* signed_command = find(name.substr(0, name.size() - 1));
    // For other kinds of value the "-" is not a sign: "ssts-300" keeps `info` null and counts as
    // an unknown command, not as a malformed value.
    if (signed_command != nullptr && signed_command->value == ValueKind::tenths) {
      parsed.info = signed_command;
      negative = true;
    }
  }
  // A known command without digits returns here with no value, even if its kind requires one. It
  // is not flagged as malformed, so the caller has to compare the absent value with the command's
  // kind.
  if (parsed.info == nullptr || digits.empty()) return parsed;

  // `info` stays set so that the caller can still tell which command was meant, as for "gts5".
  // Leading zeros count towards the limit: "ssts0000000300" has ten digits and is refused although
  // its value is 300.
  if (parsed.info->value == ValueKind::none || digits.size() > kMaxValueDigits) {
    parsed.malformed_value = true;
    return parsed;
  }
  // At most nine digits get this far, so the largest result is 999999999, which fits even a 32-bit
  // long, and the loop cannot overflow.
  long value = 0;
  // For "105" the value goes 1, 10, 105.
  for (char c : digits) value = value * 10 + (c - '0');
  parsed.value = negative ? -value : value;
  return parsed;
}

}  // namespace zelvo::sim
