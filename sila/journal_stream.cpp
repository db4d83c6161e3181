// Recognising the journal's stream and the journal's line form.
#include "sila/journal_stream.hpp"

#include <spdlog/pattern_formatter.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace zelvo::sila {
namespace {

// The level letter and the message: the file's line without its time stamp.
constexpr std::string_view journal_line_pattern = "[%L] %v";

std::string_view priority_prefix(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return SD_DEBUG;
    case spdlog::level::info:
      return SD_INFO;
    case spdlog::level::warn:
      return SD_WARNING;
    case spdlog::level::err:
      return SD_ERR;
    case spdlog::level::critical:
      return SD_CRIT;
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  // Reached for `off` and `n_levels`, which are limits of the enumeration rather than levels to
  // log at.
  return SD_INFO;
}

class JournalFormatter final : public spdlog::formatter {
 public:
  JournalFormatter() : lines_(std::string(journal_line_pattern)) {}

  // The pattern runs into a buffer of its own first, so that the line breaks inside the message
  // can be found. An info message "a\nb" comes out as "<6>[I] a\n<6>b\n": the priority is
  // repeated, the level letter is not.
  void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& dest) override {
    spdlog::memory_buf_t text;
    lines_.format(message, text);
    const std::string_view prefix = priority_prefix(message.level);
    dest.append(prefix.data(), prefix.data() + prefix.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      dest.push_back(text[i]);
      // The newline that ends the text gets no prefix after it, or a stray priority would stand
      // ahead of the next message.
      if (text[i] == '\n' && i + 1 < text.size()) {
        dest.append(prefix.data(), prefix.data() + prefix.size());
      }
    }
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    // A new object equals a copy, as the fixed pattern is all that sets a formatter up.
    return std::make_unique<JournalFormatter>();
  }

 private:
  spdlog::pattern_formatter lines_;
};

// The decimal number at the start of `text`, and what follows it.
bool take_number(std::string_view& text, std::uintmax_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars takes no leading space or sign and reports a number too large for the type, so each
  // of these makes the value malformed.
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

bool is_journal_stream(std::string_view journal_stream, int fd) {
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  std::string_view rest = journal_stream;
  // "8:1234" leaves ":1234" here and nothing after the second number; "8", "8:" and "8:1234x" are
  // all refused.
  if (!take_number(rest, device) || rest.empty() || rest.front() != ':') return false;
  rest.remove_prefix(1);
  if (!take_number(rest, inode) || !rest.empty()) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  // Both must match, because an inode number is unique only within its device.
  return static_cast<std::uintmax_t>(status.st_dev) == device &&
         static_cast<std::uintmax_t>(status.st_ino) == inode;
}

std::unique_ptr<spdlog::formatter> make_journal_formatter() {
  return std::make_unique<JournalFormatter>();
}

}  // namespace zelvo::sila
