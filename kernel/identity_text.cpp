// Identity text rules.
#include "kernel/identity_text.hpp"

#include <algorithm>

namespace zelvo::kernel {
namespace {

constexpr std::string_view instrument_mark = "Z.MTP";

}  // namespace

std::string without_leading_zeros(std::string_view serial) {
  // For "000" the search gives npos, which min() cuts to size(), as substr() throws for a start
  // beyond the end.
  return std::string(serial.substr(std::min(serial.find_first_not_of('0'), serial.size())));
}

bool carries_instrument_mark(std::string_view description) {
  const auto z = description.find('Z');
  // Only the first "Z" counts: "ZZ.MTP" compares "ZZ.MT" and fails. A text that ends early
  // compares unequal.
  return z != std::string_view::npos &&
         description.substr(z, instrument_mark.size()) == instrument_mark;
}

std::string type_text(std::string_view description) {
  const auto dash = description.find('-');
  return dash == std::string_view::npos ? std::string() : std::string(description.substr(dash + 1));
}

std::string_view without_line_end(std::string_view reply) {
  // The min() keeps the unsigned subtraction from wrapping for replies under two characters, which
  // give an empty view.
  return reply.substr(0, reply.size() - std::min<std::size_t>(reply.size(), 2));
}

}  // namespace zelvo::kernel
