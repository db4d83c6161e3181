// How a run ended and the warnings it raised: the end of a run as the kernel's run controller
// delivers it and as zelvo::Shaker hands it on. Plain values, safe to copy between threads.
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
};

/// A warning the kernel collected (for example a speed not reached in time).
struct Warning {
  std::string code;  ///< "501" to "510"
  std::string text;
  bool operator==(const Warning&) const = default;
};

}  // namespace zelvo
