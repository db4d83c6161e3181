// Ending the program with status 0 without waiting for other threads.
#include "panel/end_program.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

namespace zelvo::panel {

void end_program() {
  if (auto log = spdlog::default_logger()) {
    log->flush();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace zelvo::panel
