// Recognises the instrument's error messages ("e " and three or five digits) with the four
// shell-style patterns below. Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace zelvo::kernel {

inline constexpr std::string_view errorMsgMatchStart_3digit = "e [0-9][0-9][0-9]*";
inline constexpr std::string_view errorMsgMatchEnd_3digit = "*e [0-9][0-9][0-9]";
inline constexpr std::string_view errorMsgMatchStart_5digit = "e [0-9][0-9][0-9][0-9][0-9]*";
inline constexpr std::string_view errorMsgMatchEnd_5digit = "*e [0-9][0-9][0-9][0-9][0-9]";

/// Shell-style match of the whole `text`: "*" spans any run (line breaks included), "[0-9]" one
/// decimal digit, every other pattern character matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

/// Whether `text`, trimmed of white space at both ends, matches any of the four error patterns.
bool is_device_error_message(std::string_view text);

/// `text` without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string_view trim_white_space(std::string_view text);

}  // namespace zelvo::kernel
