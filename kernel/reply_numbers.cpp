// Number parsing of replies.
#include "kernel/reply_numbers.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

#include "kernel/error_patterns.hpp"
#include "kernel/exceptions.hpp"

namespace zelvo::kernel {
namespace {

// Turns the text of an instrument's reply into a double or a long, and raises communication error
// 50014 with the query for anything else.
template <class Number>
Number parse_number(std::string_view text, std::string_view query) {
  std::string_view trimmed = trim_white_space(text);
  // std::from_chars takes a minus sign but no plus, so "+12.5" is read as "12.5".
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // The whole text must be used up: "12abc" stops at "a" and is refused.
  bool valid = !trimmed.empty() && error == std::errc{} && end == trimmed.data() + trimmed.size();
  // std::from_chars also accepts "inf" and "nan".
  if constexpr (std::is_floating_point_v<Number>) valid = valid && std::isfinite(value);
  if (!valid) throw kernel_error<ZelvoDeviceCommunicationError>("50014", std::string(query));
  return value;
}

}  // namespace

double parse_decimal(std::string_view text, std::string_view query) {
  return parse_number<double>(text, query);
}

long parse_integer(std::string_view text, std::string_view query) {
  return parse_number<long>(text, query);
}

}  // namespace zelvo::kernel
