// Tests only, not installed: runs a zelvo::Shaker on a clock that a test drives together with a
// simulator (support/virtual_clock.hpp) in place of real time.
#pragma once

#include <memory>

#include "zelvo/shaker.hpp"

namespace zelvo::support {
class VirtualClock;
}

namespace zelvo::detail {

struct ShakerAccess {
  /// Every later connect() of `shaker` takes its kernel time from `clock` (null: real time);
  /// overrides ConnectOptions::time_scale. Call it where connect() could be called.
  static void use_clock(Shaker& shaker, std::shared_ptr<support::VirtualClock> clock);
};

}  // namespace zelvo::detail
