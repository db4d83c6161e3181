// Text of the run records as valid UTF-8. What the records keep comes from outside (a port's
// path, an error text from the instrument, a user's or host's name) and is not always UTF-8;
// every text goes into and comes out of the file through valid_utf8(), so that no reader (JSON,
// Python, a terminal) meets bytes it cannot decode. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::kernel {

/// "\xEF\xBF\xBD", U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacementCharacter = "\uFFFD";

/// `bytes` with each ill-formed UTF-8 sequence in it (a stray byte, an overlong form, a
/// surrogate, a code point beyond U+10FFFF, a sequence cut short) replaced by U+FFFD, one for
/// each maximal ill-formed part as Unicode recommends; valid text comes back unchanged.
std::string valid_utf8(std::string_view bytes);

}  // namespace zelvo::kernel
