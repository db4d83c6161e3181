// The command table as data: one row per command, in the order the instrument documents them.
#include <vector>

#include "kernel/catalogue.hpp"

namespace zelvo::kernel {
namespace {

// The twelve permission patterns:        IDLE   RUN    ECO    ERROR  OPEN   CLOSED TON    TOFF
constexpr Permissions A /* always */ {true, true, true, true, true, true, true, true};
// The values are positional, in the order Permissions declares its members, so two swapped flags
// still compile and silently change what is allowed. The last four being true means that the elm
// and temperature statuses do not restrict these commands.
constexpr Permissions B /* IDLE */ {true, false, false, false, true, true, true, true};
// Differs from B only in refusing TEMP_ON, so the CLED switches and the temperature limiter
// commands need the temperature control off as well as an idle device.
constexpr Permissions C /* IDLE, TEMP_OFF */ {true, false, false, false, true, true, false, true};
// Differs from B only in refusing ELM_OPEN. It covers every command that starts shaking or homes,
// and also setElmUnlockPos, which therefore cannot be repeated once the status is ELM_OPEN.
constexpr Permissions D /* IDLE, ELM_CLOSED */ {true, false, false, false, false, true, true, true};
// The ordinary stop commands use this, so they are refused in IDLE as well as in ERROR.
constexpr Permissions E /* RUN */ {false, true, false, false, true, true, true, true};
// Lets the target speed and acceleration be changed both before and during a run.
constexpr Permissions F /* IDLE or RUN */ {true, true, false, false, true, true, true, true};
// For leaveEcoMode alone. B refuses ECO, so setEcoMode and leaveEcoMode are never both allowed by
// the main status.
constexpr Permissions G /* ECO */ {false, false, true, false, true, true, true, true};
// Adds ERROR to E, so that shakeEmergencyOff stays available where the other stop commands are
// refused.
constexpr Permissions H /* RUN or ERROR */ {false, true, false, true, true, true, true, true};
// The counterpart of D for setElmLockPos: it needs ELM_OPEN and leads to ELM_CLOSED, where this
// pattern refuses it.
constexpr Permissions I /* IDLE, ELM_OPEN */ {true, false, false, false, true, false, true, true};
// For tempOn: refusing TEMP_ON keeps it from being issued twice, while RUN and ECO do not stand in
// its way.
constexpr Permissions J /* not ERROR, TEMP_OFF */ {true, true, true,  false,
                                                   true, true, false, true};
// Unlike J this ignores the temperature status, so setTempTarget can change the target while the
// control is already on.
constexpr Permissions K /* not ERROR */ {true, true, true, false, true, true, true, true};
// The reverse of J in its temperature flags, but ERROR is allowed, so the control can still be
// switched off in a state where tempOn is refused.
constexpr Permissions L /* TEMP_ON */ {true, true, true, true, true, true, true, false};

}  // namespace

// Built on first use, so that no other static initialiser can see it half made.
std::span<const CommandEntry> command_table() {
  using P = PostPoll;
  // Rows with this value can still have a post-poll routine: shakeGoHome runs HomePos yet leaves
  // the status as it was.
  const std::vector<std::string_view> none;
  // One value for each part of the status triple. The CLED switches share it with resetDevice, but
  // they name no post-poll routine. Each row copies the vector, so this local need not outlive the
  // call.
  const std::vector<std::string_view> reset_status{IDLE, ELM_CLOSED, TEMP_OFF};
  // The columns follow the members of CommandEntry. The shakeOn row, for example, waits 0.2 s for
  // the reply, runs its routine by default, leads to RUN and is refused with ELM_OPEN. tempOn,
  // setTempTarget and setShakeTargetSpeed name a routine but have false beside it, so it runs only
  // when the caller asks. Split positions count from the start of the name: {8, 17} cuts
  // getShakeRemainingTime into getShake, Remaining and Time. Row order matters to find_alias(),
  // which takes the first match.
  static const std::vector<CommandEntry> table{
      {"getErrorDescription", "ged", 0.1, P::none, false, none, A, {8, 15}},
      {"getWarningList", "gwl", 0.1, P::none, false, none, A, {10}},
      {"getSerial", "", 0.2, P::none, false, none, A, {}},
      {"getVersion", "", 0.2, P::none, false, none, A, {}},
      {"info", "", 0.5, P::none, false, none, A, {}},
      {"getDescription", "v", 0.2, P::none, false, none, A, {3, 10}},
      {"resetDevice", "reset", 0.5, P::ResetDevice, true, reset_status, A, {5}},
      {"getErrorList", "gel", 0.2, P::none, false, none, A, {8}},
      {"enableCLED", "", 0.2, P::none, false, reset_status, C, {6}},
      {"disableCLED", "", 0.2, P::none, false, reset_status, C, {7}},
      {"setEcoMode", "sem", 0.2, P::SetEcoMode, true, {ECO, ELM_CLOSED}, B, {3}},
      {"leaveEcoMode", "lem", 0.2, P::LeaveEcoMode, true, {IDLE, ELM_CLOSED}, G, {5}},
      {"shakeOn", "son", 0.2, P::ShakeOn, true, {RUN}, D, {}},
      {"getShakeRemainingTime", "gsrt", 0.15, P::none, false, none, A, {8, 17}},
      {"shakeOff", "soff", 0.2, P::ShakeOff, true, {IDLE}, E, {}},
      {"shakeOffWithDeenergizeSoleonid", "soffwds", 0.2, P::ShakeOff, true, {IDLE}, E, {8, 12, 22}},
      {"shakeEmergencyOff", "seoff", 0.2, P::ShakeEmergencyOff, true, {IDLE}, H, {5, 14}},
      {"shakeOffNonZeroPos", "soffnzp", 0.2, P::ShakeOff, true, {IDLE}, E, {8}},
      {"shakeGoHome", "sgh", 0.2, P::HomePos, true, none, D, {5}},
      {"getShakeState", "gsst", 0.1, P::none, false, none, A, {8}},
      {"getShakeStateAsString", "gsstas", 0.2, P::none, false, none, A, {8, 13}},
      {"getShakeZPV", "", 0.1, P::none, false, none, A, {8}},
      {"getShakeTargetSpeed", "gsts", 0.2, P::none, false, none, A, {8}},
      {"getShakeActualSpeed", "gsas", 0.2, P::none, false, none, A, {8, 14}},
      {"getShakeMinRpm", "gsmin", 0.2, P::none, false, none, A, {8}},
      {"getShakeMaxRpm", "gsmax", 0.2, P::none, false, none, A, {8}},
      {"getShakeAcceleration", "gsa", 0.2, P::none, false, none, A, {8, 16}},
      {"getShakeAccelerationMin", "gsamin", 0.2, P::none, false, none, A, {8, 16, 20}},
      {"getShakeAccelerationMax", "gsamax", 0.2, P::none, false, none, A, {8, 16, 20}},
      {"setElmLockPos", "selp", 0.2, P::ElmLockPos, true, {ELM_CLOSED}, I, {6}},
      {"setElmUnlockPos", "seup", 0.2, P::ElmUnlockPos, true, {ELM_OPEN}, D, {6}},
      {"getElmState", "ges", 0.2, P::none, false, none, A, {6}},
      {"getElmStateAsString", "gesas", 0.2, P::none, false, none, A, {6, 13}},
      {"shakeOnWithRuntime", "sonwr", 0.2, P::ShakeOn, true, {RUN}, D, {7, 11}},
      {"setShakeTargetSpeed", "ssts", 0.2, P::SetShakeTargetSpeed, false, none, F, {8, 14}},
      {"setShakeAcceleration", "ssa", 0.2, P::none, false, none, F, {8, 16}},
      {"tempOn", "ton", 0.2, P::TempOn, false, {TEMP_ON}, J, {}},
      {"tempOff", "toff", 0.2, P::none, false, {TEMP_OFF}, L, {}},
      {"getTempState", "gts", 0.2, P::none, false, none, A, {7}},
      {"getTempStateAsString", "gtsas", 0.2, P::none, false, none, A, {7, 14}},
      {"getTempTarget", "gtt", 0.2, P::none, false, none, A, {7}},
      {"setTempTarget", "stt", 0.2, P::SetTempTarget, false, none, K, {7}},
      {"getTempActual", "gta", 0.2, P::none, false, none, A, {7}},
      {"getTempMin", "gtmin", 0.2, P::none, false, none, A, {7}},
      {"getTempMax", "gtmax", 0.2, P::none, false, none, A, {7}},
      {"unknownCommand", "", 0.2, P::none, false, none, A, {7}},
      {"disableBootScreen", "", 0.2, P::none, false, none, B, {7}},
      {"enableBootScreen", "", 0.2, P::none, false, none, B, {6}},
      {"flashLed", "", 0.2, P::none, false, none, B, {}},
      {"getCLED", "", 0.2, P::none, false, none, B, {}},
      {"setBuzzer", "", 0.2, P::none, false, none, F, {}},
      {"getShakeDefaultDirection", "", 0.2, P::none, false, none, B, {8, 15}},
      {"getShakeSpeedLimitMax", "", 0.2, P::none, false, none, B, {8, 18}},
      {"getShakeSpeedLimitMin", "", 0.2, P::none, false, none, B, {8, 18}},
      {"setShakeDefaultDirection", "", 0.2, P::none, false, none, B, {8, 15}},
      {"setShakeDirection", "", 0.2, P::none, false, none, B, {8}},
      {"setShakeSpeedLimitMax", "", 0.2, P::none, false, none, B, {8, 18}},
      {"setShakeSpeedLimitMin", "", 0.2, P::none, false, none, B, {8, 18}},
      {"getTempLimiterMax", "", 0.2, P::none, false, none, C, {7}},
      {"getTempLimiterMin", "", 0.2, P::none, false, none, C, {7}},
      {"setTempLimiterMax", "", 0.2, P::none, false, none, C, {7}},
      {"setTempLimiterMin", "", 0.2, P::none, false, none, C, {7}},
      {"getElmSelftest", "", 0.2, P::none, false, none, B, {6}},
      {"getElmStartupPosition", "", 0.2, P::none, false, none, B, {6, 13}},
      {"setElmSelftest", "", 0.2, P::none, false, none, B, {6}},
      {"setElmStartupPosition", "", 0.2, P::none, false, none, B, {6, 13}},
  };
  // The span only views the static vector. Because that vector is const and never resized, entry
  // pointers kept by the name index stay valid between calls.
  return table;
}

}  // namespace zelvo::kernel
