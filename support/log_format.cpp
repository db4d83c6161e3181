// The log line format with its 12-hour clock flag.
#include "support/log_format.hpp"

#include <spdlog/pattern_formatter.h>

#include <ctime>
#include <string>

namespace zelvo::support {
namespace {

// The hour on the 12-hour clock, two digits, 12 for noon and midnight.
class hour_12_flag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm& time,
              spdlog::memory_buf_t& dest) override {
    const int hour = time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12;
    const char digits[2] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10)};
    dest.append(digits, digits + 2);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<hour_12_flag>();
  }
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_log_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<hour_12_flag>('*').set_pattern(std::string(log_line_pattern));
  return formatter;
}

}  // namespace zelvo::support
