// The pure half of one exchange with the instrument: splitting a command string into catalogue
// entry and value digits, and classifying the bytes of a reply. No I/O, no locks; the device's
// exchange steps call these and turn the results into coded exceptions. The fuzzer and the
// benchmark drive them directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kernel/catalogue.hpp"

namespace zelvo::kernel {

/// A command string resolved against the catalogue.
struct ParsedCommand {
  const CommandEntry* entry;
  /// The trailing decimal digits, in their order; absent when there are none.
  std::optional<std::string> value;
};

/// Why a command string did not resolve.
enum class ParseFailure {
  /// Empty, or digits only.
  malformed,
  /// The part before the value digits is neither a name nor an alias.
  not_found,
};

/// Splits off trailing digits 0-9 as the value and looks the rest up, first as a name, then as an
/// alias (exact, case-sensitive). Any content is accepted.
std::variant<ParsedCommand, ParseFailure> parse_command(std::string_view cmdString);

/// What a reply read from the line is.
enum class ReplyKind {
  /// A complete answer (ends in CR LF), returned as text.
  answer,
  /// Empty or without its line end while empty reads are allowed: read as the empty text.
  empty_allowed,
  /// 50013: nothing waiting.
  no_return_value,
  /// 50014: one byte waiting, or no CR LF at the end.
  incomplete,
  /// 50017: exactly two bytes waiting.
  empty_return_value,
  /// 50012: not valid UTF-8.
  not_utf8,
  /// 50006: an instrument error message ("e " and three or five digits).
  device_error,
  /// 50004: the instrument refused the command ("e").
  refusal,
  /// 50005: the instrument does not know the command ("u").
  unknown_command,
};

/// The verdict from the number of waiting bytes alone, taken before reading: 50013, 50014 or
/// 50017 for two bytes or fewer when empty reads are not allowed; nothing otherwise.
std::optional<ReplyKind> classify_waiting(std::size_t waiting, bool allow_empty_read);

/// Classifies the bytes read, in the fixed order: count, UTF-8, error patterns, first byte "e" or
/// "u", line end.
ReplyKind classify_reply(std::string_view bytes, bool allow_empty_read);

/// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Bytes as a byte-string literal: b'ok\r\n', other non-printable bytes as \xhh.
std::string byte_literal(std::string_view bytes);

}  // namespace zelvo::kernel
