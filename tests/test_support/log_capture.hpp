// Captures what the program writes to the process-wide spdlog logger while a test runs, as lines
// of the form "[I] message", and restores the previous logger afterwards.
//
// Thread safety: the capture sink is thread-safe; create and destroy the capture on one thread.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {

class LogCapture {
 public:
  /// Installs a capturing logger (all levels) as the default logger.
  LogCapture();
  /// Puts the previous default logger back.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// The lines logged so far, each "[L] message" with L the level's first letter.
  std::vector<std::string> lines() const;

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<std::ostringstream> out_;
};

}  // namespace zelvo::test
