// Command parsing and reply classification as tables of cases.
#include "kernel/line/framing.hpp"

#include <gtest/gtest.h>

namespace zelvo::kernel {
namespace {

TEST(framing_test, parse_resolves_names_aliases_and_value_digits) {
  struct Row {
    std::string_view input;
    std::string_view name;
    std::optional<std::string> value;
  };
  // The digits at the end are split off as the value and the rest is looked up, either as full
  // name or as alias. The value stays text, so "0007" keeps its zeros, and a command without
  // digits has no value rather than an empty one.
  for (const Row& row :
       {Row{"ssts500", "setShakeTargetSpeed", "500"},
        Row{"setShakeTargetSpeed500", "setShakeTargetSpeed", "500"},
        Row{"son", "shakeOn", std::nullopt}, Row{"ged103", "getErrorDescription", "103"},
        Row{"v", "getDescription", std::nullopt}, Row{"sonwr0007", "shakeOnWithRuntime", "0007"},
        Row{"reset", "resetDevice", std::nullopt}}) {
    const auto parsed = parse_command(row.input);
    ASSERT_TRUE(std::holds_alternative<ParsedCommand>(parsed)) << row.input;
    EXPECT_EQ(std::get<ParsedCommand>(parsed).entry->name, row.name) << row.input;
    EXPECT_EQ(std::get<ParsedCommand>(parsed).value, row.value) << row.input;
  }
}

TEST(framing_test, parse_failures) {
  struct Row {
    std::string_view input;
    ParseFailure failure;
  };
  // Malformed means there is no name at all: an empty string or digits alone. Anything else that
  // misses the catalogue is not_found. Nothing is trimmed or folded: "ssts 500" leaves "ssts "
  // with its blank, and "stt-50" leaves "stt-". The last row passes its length, because the zero
  // byte would otherwise end the text after "s".
  for (const Row& row :
       {Row{"", ParseFailure::malformed}, Row{"123", ParseFailure::malformed},
        Row{"0", ParseFailure::malformed}, Row{"abc", ParseFailure::not_found},
        Row{"ssts 500", ParseFailure::not_found}, Row{"stt-50", ParseFailure::not_found},
        Row{"SOFF", ParseFailure::not_found}, Row{"soff\r", ParseFailure::not_found},
        Row{std::string_view("s\0ff", 4), ParseFailure::not_found}}) {
    const auto parsed = parse_command(row.input);
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(parsed)) << row.input;
    EXPECT_EQ(std::get<ParseFailure>(parsed), row.failure) << row.input;
  }
}

TEST(framing_test, classify_replies) {
  using K = ReplyKind;
  struct Row {
    std::string_view bytes;
    // The two columns are the results for the same bytes with empty reads forbidden and allowed.
    K strict;          // empty reads not allowed
    K allowing_empty;  // empty reads allowed
  };
  // Length matters in strict mode: "ok" without a line end counts as empty, while "o" and "okay"
  // are incomplete. A lone "e" is incomplete in strict mode but a refusal when empty reads are
  // allowed. An error message needs three digits, so "e 10" is a plain refusal. The last rows test
  // UTF-8 itself: accented letters pass, while an encoded surrogate (ed a0 80) and an overlong
  // form of "/" (c0 af) are rejected.
  for (const Row& row : {
           Row{"ok\r\n", K::answer, K::answer},
           Row{"ok\r\nmore\r\n", K::answer, K::answer},
           Row{"1500.3\r\n", K::answer, K::answer},
           Row{"ok", K::empty_return_value, K::empty_allowed},
           Row{"okay", K::incomplete, K::empty_allowed},
           Row{"\r\n", K::empty_return_value, K::answer},
           Row{"", K::no_return_value, K::empty_allowed},
           Row{"o", K::incomplete, K::empty_allowed},
           Row{"e", K::incomplete, K::refusal},
           Row{"e\r\n", K::refusal, K::refusal},
           Row{"u\r\n", K::unknown_command, K::unknown_command},
           Row{"e 102\r\n", K::device_error, K::device_error},
           Row{"ok\r\ne 102\r\n", K::device_error, K::device_error},
           Row{"e 10\r\n", K::refusal, K::refusal},
           Row{"ok\xff\r\n", K::not_utf8, K::not_utf8},
           Row{"\xc3\xa9t\xc3\xa9\r\n", K::answer, K::answer},
           Row{"\xed\xa0\x80\r\n", K::not_utf8, K::not_utf8},
           Row{"\xc0\xaf\r\n", K::not_utf8, K::not_utf8},
       }) {
    EXPECT_EQ(classify_reply(row.bytes, false), row.strict) << byte_literal(row.bytes);
    EXPECT_EQ(classify_reply(row.bytes, true), row.allowing_empty) << byte_literal(row.bytes);
  }
}

TEST(framing_test, byte_literal_form) {
  EXPECT_EQ(byte_literal(""), "b''");
  // Printable characters stay as they are, and carriage return and line feed get their short
  // escapes.
  EXPECT_EQ(byte_literal("e 305\r\n"), "b'e 305\\r\\n'");
  // Other bytes become two hex digits, including 0x7f, which is ASCII but not printable. The
  // explicit length keeps the leading zero byte from ending the string.
  EXPECT_EQ(byte_literal(std::string_view("\x00\x7f\xff", 3)), "b'\\x00\\x7f\\xff'");
}

}  // namespace
}  // namespace zelvo::kernel
