// Text a client sent, as the server's messages and limits treat it. A message quotes at most a
// short prefix of it: a SiLA error travels in the status message, which goes in the trailers,
// and gRPC limits their size (an echoed 8,000-character UUID made the client see
// RESOURCE_EXHAUSTED instead of the error). Lengths are counted in characters (UTF-8 code
// points), not bytes.
//
// Thread safety: pure functions; any thread. Each runs in time linear in the text's length and
// without recursion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::sila {

/// Characters of client text a message quotes at most.
inline constexpr std::size_t max_quoted_characters = 40;

/// `text` in single quotes; a longer text is cut after max_quoted_characters (never inside a
/// character) and followed by "..." and its length, e.g. "'abc...' (30000 characters)".
std::string quoted_prefix(std::string_view text);

/// The number of characters of the UTF-8 text `text`: its bytes that do not continue a character.
std::size_t character_count(std::string_view text);

}  // namespace zelvo::sila
