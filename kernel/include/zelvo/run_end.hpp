// How a run ended and the warnings it raised: the end of a run as the kernel's run controller
// delivers it and as zelvo::Shaker hands it on; and how temperature control apart from runs
// stands against its target. Plain values, safe to copy between threads.
#pragma once

#include <string>

namespace zelvo {

/// How a run ended.
enum class RunEnd {
  none,      ///< no run was started since connecting
  finished,  ///< its time was up
  stopped,   ///< stop() ended it
  failed,    ///< the instrument or the line failed; the instrument is in ERROR
  closed,    ///< close() or the destructor ended the facade's watch (the instrument goes on)
  /// Its time was up, but the shaker never reached its speed or did not hold it (a deviation of
  /// 5 s or more once reached); the warnings say more.
  speed_not_reached,
  /// Its time was up, but the temperature of a run with a temperature of its own never reached
  /// the target (three readings in a row within 0.25 °C of it, 2 s apart); warning 510 is among
  /// the warnings. A temperature that left the target once reached does not count. When the
  /// speed was not reached either, the end is speed_not_reached (both warnings are there).
  temperature_not_reached,
};

/// How temperature control apart from runs stands against its target, by the kernel's
/// temperature rule (end time 40 s per °C of difference, progress check after 40 s, three
/// readings in a row within 0.25 °C, 2 s apart) applied to the temperatures read since the
/// target was set.
enum class TargetReach {
  off,          ///< temperature control apart from runs is off
  approaching,  ///< not reached yet, and the rule has not given up
  reached,      ///< reached since the target was set (it may have left the window since)
  not_reached,  ///< the rule gave up: warning 510 (a target reached later reads reached)
};

/// A warning the kernel collected (for example a speed not reached in time).
struct Warning {
  std::string code;  ///< "501" to "510"
  std::string text;
  bool operator==(const Warning&) const = default;
};

}  // namespace zelvo
