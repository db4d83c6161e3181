// The standard-output logger.
#include "support/console.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <memory>

namespace zelvo::support {

// Hands every caller the same logger, built by the lambda on the first call, whose one
// mutex-guarded sink writes the bare message text and is flushed at info and above.
spdlog::logger& console() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto made = std::make_shared<spdlog::logger>("console",
                                                 std::make_shared<spdlog::sinks::stdout_sink_mt>());
    made->set_pattern("%v");
    made->set_level(spdlog::level::info);
    made->flush_on(spdlog::level::info);
    return made;
  }();
  return *logger;
}

}  // namespace zelvo::support
