// Quoting and counting client text.
#include "sila/client_text.hpp"

#include <algorithm>

namespace zelvo::sila {
namespace {

// The top two bits of a UTF-8 continuation byte are 10. In "é", bytes C3 A9, C3 masks to C0 and
// starts the character, while A9 masks to 80 and continues it.
bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char byte) { return !continues_character(byte); }));
}

std::string quoted_prefix(std::string_view text) {
  std::size_t end = 0;
  std::size_t characters = 0;
  while (end < text.size() && characters < max_quoted_characters) {
    // Takes one byte unconditionally, so the loop advances even on a stray continuation byte.
    ++end;
    while (end < text.size() && continues_character(text[end])) ++end;
    ++characters;
  }
  // A text of exactly 40 characters ends here too and is quoted whole.
  if (end == text.size()) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, end)) + "...' (" + std::to_string(character_count(text)) +
         " characters)";
}

}  // namespace zelvo::sila
