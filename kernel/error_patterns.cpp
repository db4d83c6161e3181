// Wildcard matching for the error-message patterns: iterative, with one backtrack point for the
// last "*", so the cost stays linear-ish for any input (the fuzzer feeds it arbitrary bytes).
#include "kernel/error_patterns.hpp"

namespace zelvo::kernel {
namespace {

constexpr std::string_view digit_class = "[0-9]";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches one pattern element at `p` against `c`; sets `width` to the element's length.
bool element_matches(std::string_view pattern, std::size_t p, char c, std::size_t& width) {
  if (pattern.compare(p, digit_class.size(), digit_class) == 0) {
    width = digit_class.size();
    return c >= '0' && c <= '9';
  }
  width = 1;
  return pattern[p] == c;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    std::size_t width = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_t = t;
    } else if (p < pattern.size() && element_matches(pattern, p, text[t], width)) {
      p += width;
      ++t;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_device_error_message(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  for (const std::string_view pattern : {errorMsgMatchStart_3digit, errorMsgMatchEnd_3digit,
                                         errorMsgMatchStart_5digit, errorMsgMatchEnd_5digit}) {
    if (wildcard_match(pattern, trimmed)) return true;
  }
  return false;
}

}  // namespace zelvo::kernel
