// Tests only, not installed: the driven clock behind a TimeSource. Kernel, simulator and test share
// one support::VirtualClock; the TimeSource reaches it through this wrapper, so that no installed
// header names it.
#pragma once

#include <memory>

#include "support/virtual_clock.hpp"

namespace zelvo::kernel::detail {

struct DrivenTime {
  std::shared_ptr<support::VirtualClock> clock;
};

}  // namespace zelvo::kernel::detail
