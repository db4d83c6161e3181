// Client text in the server's messages: a short prefix quoted, lengths in characters.
#include "sila/client_text.hpp"

#include <gtest/gtest.h>

namespace zelvo::sila {
namespace {

// Pins how client text appears in messages: quoted_prefix keeps at most 40 characters and adds the
// full length when it cuts, while character_count counts UTF-8 characters. The helper builds the
// long inputs of both tests by appending a whole string each time, so a multi-byte character stays
// intact.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(client_text_test, short_texts_are_quoted_whole_and_long_ones_cut_with_their_length) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "''"},
      {"abc", "'abc'"},
      {repeated("x", 40), "'" + repeated("x", 40) + "'"},
      {repeated("x", 41), "'" + repeated("x", 40) + "...' (41 characters)"},
      {repeated("x", 30'000), "'" + repeated("x", 40) + "...' (30000 characters)"},
      // Cut between characters, never inside one.
      {repeated("é", 50), "'" + repeated("é", 40) + "...' (50 characters)"},
      {repeated("x", 39) + "€€", "'" + repeated("x", 39) + "€...' (41 characters)"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(quoted_prefix(text), expected) << text.size() << " bytes";
  }
}

TEST(client_text_test, characters_are_counted_not_bytes) {
  EXPECT_EQ(character_count(""), 0u);
  EXPECT_EQ(character_count("Shaker 2"), 8u);
  EXPECT_EQ(character_count(repeated("é", 255)), 255u);
  // One byte for a, three for € and four for 😀: 8 bytes, but 3 characters.
  EXPECT_EQ(character_count("a€😀"), 3u);
}

}  // namespace
}  // namespace zelvo::sila
