// Command parsing and reply classification.
#include "kernel/line/framing.hpp"

#include "kernel/error_patterns.hpp"

namespace zelvo::kernel {
namespace {

// Turns command text into a catalogue entry with value digits, and reply bytes into a verdict,
// without keeping state between calls. A reply passes through a chain of tests in which the first
// match decides, so the order of the tests is part of the result. The count test stands apart
// because it can also run before the bytes are read. These small helpers work on unsigned byte
// values, since a plain char may be negative above 0x7F.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

unsigned char byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

bool is_continuation(std::string_view bytes, std::size_t i) {
  return i < bytes.size() && (byte_at(bytes, i) & 0xC0U) == 0x80U;
}

}  // namespace

std::variant<ParsedCommand, ParseFailure> parse_command(std::string_view cmdString) {
  if (cmdString.empty()) return ParseFailure::malformed;
  // Scans from the end, so digits inside the name stay there: "a1b007" splits into "a1b" and
  // "007". The value remains text, which keeps its leading zeros.
  std::size_t name_end = cmdString.size();
  while (name_end > 0 && is_digit(cmdString[name_end - 1])) --name_end;
  if (name_end == 0) return ParseFailure::malformed;
  const std::string_view name = cmdString.substr(0, name_end);
  std::optional<std::string> value;
  if (name_end < cmdString.size()) value = std::string(cmdString.substr(name_end));
  const CommandEntry* entry = find_command(name);
  // An alias is tried second, so a name wins when both spell the same.
  if (entry == nullptr) entry = find_alias(name);
  if (entry == nullptr) return ParseFailure::not_found;
  return ParsedCommand{entry, std::move(value)};
}

std::optional<ReplyKind> classify_waiting(std::size_t waiting, bool allow_empty_read) {
  if (allow_empty_read || waiting > 2) return std::nullopt;
  if (waiting == 0) return ReplyKind::no_return_value;
  if (waiting == 1) return ReplyKind::incomplete;
  return ReplyKind::empty_return_value;
}

ReplyKind classify_reply(std::string_view bytes, bool allow_empty_read) {
  // Repeats the count test on what was really read, which may be less than was counted as waiting.
  if (const auto by_count = classify_waiting(bytes.size(), allow_empty_read)) return *by_count;
  if (!is_valid_utf8(bytes)) return ReplyKind::not_utf8;
  // Has to come before the first-byte test, because an error message also starts with "e" and
  // would otherwise pass for a refusal.
  if (is_device_error_message(bytes)) return ReplyKind::device_error;
  if (!bytes.empty() && bytes.front() == commandErrorValue) return ReplyKind::refusal;
  if (!bytes.empty() && bytes.front() == commandUnknownValue) return ReplyKind::unknown_command;
  const bool complete =
      bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == commandReturnValueTail;
  if (!complete) return allow_empty_read ? ReplyKind::empty_allowed : ReplyKind::incomplete;
  return ReplyKind::answer;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned lead = byte_at(bytes, i);
    std::size_t length = 0;
    unsigned code = 0;
    if (lead < 0x80U) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2U && lead <= 0xDFU) {
      length = 2;
      code = lead & 0x1FU;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
      length = 3;
      code = lead & 0x0FU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
      length = 4;
      code = lead & 0x07U;
    } else {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (!is_continuation(bytes, i + k)) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6U) | (byte_at(bytes, i + k) & 0x3FU);
    }
    // A code that fits a shorter form is refused: E0 80 AF decodes to 0x2F, below the 0x800 where
    // three-byte forms begin.
    const bool overlong = (length == 3 && code < 0x800U) || (length == 4 && code < 0x10000U);
    const bool surrogate = code >= 0xD800U && code <= 0xDFFFU;
    if (overlong || surrogate || code > 0x10FFFFU) return false;
    i += length;
  }
  return true;
}

std::string byte_literal(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text = "b'";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (byte >= 0x20U && byte < 0x7FU) {
      text += c;
    } else {
      text += "\\x";
      // High half first, so 0x9F becomes \x9f; the unsigned byte keeps both indexes within 0 to
      // 15.
      text += hex[byte >> 4U];
      text += hex[byte & 0x0FU];
    }
  }
  text += '\'';
  return text;
}

}  // namespace zelvo::kernel
