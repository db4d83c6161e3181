// Reading numbers out of instrument replies. A reply that is not the number it should be is a
// communication failure of the query: ZelvoDeviceCommunicationError 50014 with the query as
// command string, so every caller handles it like any other failed query.
#pragma once

#include <string_view>

namespace zelvo::kernel {

/// A decimal number (sign, point and exponent allowed), white space around it ignored.
double parse_decimal(std::string_view text, std::string_view query);

/// A whole number, white space around it ignored.
long parse_integer(std::string_view text, std::string_view query);

}  // namespace zelvo::kernel
