// Replacing what is not UTF-8 in the records' text.
#include "kernel/record/utf8_text.hpp"

#include <cstddef>

namespace zelvo::kernel {
namespace {

/// The length of the well-formed sequence at the start of `bytes`, or 0 when there is none.
/// `valid_prefix` is set to how many of its bytes form the beginning of one (at least 1), the
/// part a single U+FFFD stands for.
std::size_t sequence_length(std::string_view bytes, std::size_t& valid_prefix) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(0);
  valid_prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range of the second byte, narrower than 80..BF where it rules out overlong forms,
  // surrogates and code points beyond U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5..FF: never a lead
  }
  for (std::size_t at = 1; at < length; ++at) {
    if (at >= bytes.size()) return 0;
    const unsigned char next = byte(at);
    if (next < (at == 1 ? low : 0x80) || next > (at == 1 ? high : 0xBF)) return 0;
    valid_prefix = at + 1;
  }
  return length;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string text;
  std::size_t copied = 0;  // bytes[0, copied) are in text, when text is in use
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t length = sequence_length(bytes.substr(at), prefix);
    if (length != 0) {
      at += length;
      continue;
    }
    if (text.empty()) text.reserve(bytes.size() + 8);
    text.append(bytes.substr(copied, at - copied)).append(kReplacementCharacter);
    at += prefix;
    copied = at;
  }
  if (copied == 0) return std::string(bytes);
  return text.append(bytes.substr(copied));
}

}  // namespace zelvo::kernel
