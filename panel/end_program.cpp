// Ending the program without waiting for other threads.
#include "panel/end_program.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelvo::panel {

// std::_Exit skips the normal cleanup, so the log and the stream buffers are flushed by hand
// first. The message variant ends through the same path.
void end_program(int status) {
  if (auto log = spdlog::default_logger()) {
    log->flush();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void end_program_with_message(std::string_view message, bool logger, int status) {
  // The copy can be modified and is null-terminated, as %s requires.
  std::string line(message);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::fprintf(stderr, "VaronControl: %s\n", line.c_str());
  if (logger) {
    spdlog::error("{}", line);
  }
  end_program(status);
}

}  // namespace zelvo::panel
