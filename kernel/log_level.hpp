// The levels of the kernel log, for the options of a device record.
#pragma once

namespace zelvo::kernel {

/// Lowest level that reaches the kernel log.
enum class LogLevel { debug, info, warning, error };

}  // namespace zelvo::kernel
