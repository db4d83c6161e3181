// The console: the lines a program writes on its own standard output (not its log file), through
// a logger of their own, so that all output goes through spdlog. Each line is written as it is
// given, with nothing added, and flushed at once.
//
// Thread safety: the logger is made once, on first use; it is thread-safe.
#pragma once

#include <spdlog/logger.h>

namespace zelvo::support {

/// The standard-output logger (pattern "%v", level info).
spdlog::logger& console();

}  // namespace zelvo::support
