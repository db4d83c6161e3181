// The command catalogue: the table transcribed against the instrument's documentation, its
// invariants, the lookups and the code tables.
#include "kernel/catalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "kernel/codes.hpp"
#include "kernel/error_patterns.hpp"

namespace zelvo::kernel {
namespace {

// The twelve permission patterns, in words, and the pattern of each command in table order.
const std::map<char, Permissions> patterns{
    {'A', {true, true, true, true, true, true, true, true}},
    {'B', {true, false, false, false, true, true, true, true}},
    {'C', {true, false, false, false, true, true, false, true}},
    {'D', {true, false, false, false, false, true, true, true}},
    {'E', {false, true, false, false, true, true, true, true}},
    {'F', {true, true, false, false, true, true, true, true}},
    {'G', {false, false, true, false, true, true, true, true}},
    {'H', {false, true, false, true, true, true, true, true}},
    {'I', {true, false, false, false, true, false, true, true}},
    {'J', {true, true, true, false, true, true, false, true}},
    {'K', {true, true, true, false, true, true, true, true}},
    {'L', {true, true, true, true, true, true, true, false}},
};
// The letter at index n belongs to table row n. Index 15 is E, for example, so
// shakeOffWithDeenergizeSoleonid must carry the flags of pattern E. A command inserted into the
// table needs its letter at the same index, or the rows after it are compared with the wrong
// patterns.
constexpr std::string_view pattern_of_row =
    "AAAAAAAACCBGDAEEHEDAAAAAAAAAAIDAADFFJLAAAKAAAABBBBFBBBBBBBCCCCBBBB";

TEST(catalogue_test, table_order_names_and_permission_patterns) {
  const auto table = commandDict();
  // Both sizes are asserted, not just expected, because the loop below uses the table's row number
  // as an index into the string.
  ASSERT_EQ(table.size(), 66U);
  ASSERT_EQ(pattern_of_row.size(), 66U);
  // Neighbouring rows with the same letter could trade places without a flag mismatch, so a few
  // names are pinned to their rows as well.
  EXPECT_EQ(table.front().name, "getErrorDescription");
  EXPECT_EQ(table[15].name, "shakeOffWithDeenergizeSoleonid");
  EXPECT_EQ(table[33].name, "shakeOnWithRuntime");
  EXPECT_EQ(table[45].name, "unknownCommand");
  EXPECT_EQ(table.back().name, "setElmStartupPosition");
  std::set<std::string_view> names;
  for (std::size_t row = 0; row < table.size(); ++row) {
    names.insert(table[row].name);
    EXPECT_EQ(table[row].flags, patterns.at(pattern_of_row[row])) << table[row].name;
  }
  // The set drops repeats, so 66 names from 66 rows means that no name occurs twice.
  EXPECT_EQ(names.size(), 66U);
}

TEST(catalogue_test, aliases_are_distinct_and_never_a_name) {
  std::set<std::string_view> aliases;
  for (const CommandEntry& entry : commandDict()) {
    if (entry.alias.empty()) continue;
    EXPECT_TRUE(aliases.insert(entry.alias).second) << entry.alias;
    // An alias that was also a command name would make the two look-ups disagree about what the
    // word means.
    EXPECT_EQ(find_command(entry.alias), nullptr) << entry.alias;
  }
  // Entries without an alias were skipped, so 39 of the 66 commands have one and 27 do not.
  EXPECT_EQ(aliases.size(), 39U);
}

TEST(catalogue_test, split_positions_ascend_inside_the_name) {
  for (const CommandEntry& entry : commandDict()) {
    // Starting from 0 with strict comparisons leaves at least one character on each side of a
    // split. A name of six characters such as tempOn allows positions 1 to 5, in rising order
    // without repeats; an empty list passes.
    int previous = 0;
    for (const int position : entry.nl_split_pos) {
      EXPECT_GT(position, previous) << entry.name;
      EXPECT_LT(position, static_cast<int>(entry.name.size())) << entry.name;
      previous = position;
    }
  }
}

TEST(catalogue_test, wait_times_and_post_polls) {
  // Only the exceptions are listed. A command that is not named here must wait 0.2, so a new one
  // with another time needs a row.
  const std::map<std::string_view, double> not_default{
      {"getErrorDescription", 0.1}, {"getWarningList", 0.1},         {"getShakeState", 0.1},
      {"getShakeZPV", 0.1},         {"getShakeRemainingTime", 0.15}, {"info", 0.5},
      {"resetDevice", 0.5}};
  for (const CommandEntry& entry : commandDict()) {
    const auto found = not_default.find(entry.name);
    EXPECT_DOUBLE_EQ(entry.wait_time, found == not_default.end() ? 0.2 : found->second)
        << entry.name;
  }
  struct Row {
    std::string_view name;
    PostPoll post_call;
    bool runs_by_default;
  };
  // Having a follow-up poll and running it by default are separate settings: tempOn names
  // PostPoll::TempOn, yet its flag is false. The enableCLED row covers a command with no poll at
  // all.
  for (const Row& row : {Row{"resetDevice", PostPoll::ResetDevice, true},
                         Row{"shakeOffNonZeroPos", PostPoll::ShakeOff, true},
                         Row{"shakeOnWithRuntime", PostPoll::ShakeOn, true},
                         Row{"shakeGoHome", PostPoll::HomePos, true},
                         Row{"setShakeTargetSpeed", PostPoll::SetShakeTargetSpeed, false},
                         Row{"tempOn", PostPoll::TempOn, false},
                         Row{"setTempTarget", PostPoll::SetTempTarget, false},
                         Row{"enableCLED", PostPoll::none, false}}) {
    const CommandEntry* entry = find_command(row.name);
    // Ends the test before the null pointer would be read.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->post_call, row.post_call) << row.name;
    EXPECT_EQ(entry->post_call_exec, row.runs_by_default) << row.name;
  }
  // Vectors compare element by element, so the order of the three states counts too.
  EXPECT_EQ(find_command("enableCLED")->post_status,
            (std::vector<std::string_view>{IDLE, ELM_CLOSED, TEMP_OFF}));
  EXPECT_TRUE(find_command("shakeGoHome")->post_status.empty());
}

TEST(catalogue_test, lookups_are_exact_and_case_sensitive) {
  EXPECT_EQ(find_alias("v")->name, "getDescription");
  EXPECT_EQ(find_alias("reset")->name, "resetDevice");
  EXPECT_EQ(find_alias("gel")->name, "getErrorList");
  EXPECT_EQ(find_alias("SOFF"), nullptr);
  EXPECT_EQ(find_command("ShakeOff"), nullptr);
  // Commands without an alias store an empty one, so a plain comparison would find the first of
  // them. The empty text must match nothing.
  EXPECT_EQ(find_alias(""), nullptr);
  EXPECT_EQ(find_alias("shakeOff"), nullptr);
  EXPECT_TRUE(is_api_exclusive("getWarningList"));
  EXPECT_FALSE(is_api_exclusive("gwl"));
  EXPECT_TRUE(is_first_read_empty("unknownCommand"));
  EXPECT_EQ(status_slot("EXEC"), StatusSlot::main);
  EXPECT_EQ(status_slot("ELM_OPEN"), StatusSlot::elm);
  EXPECT_EQ(status_slot("TEMP_ON"), StatusSlot::temp);
  // Unknown text gets no slot rather than a default one, and a difference in case is enough to
  // make it unknown.
  EXPECT_EQ(status_slot("idle"), std::nullopt);
}

TEST(catalogue_test, code_tables) {
  EXPECT_EQ(error_dict().size(), 22U);
  // The numbering has gaps, and these two codes must stay absent.
  EXPECT_EQ(error_dict().count("205"), 0U);
  EXPECT_EQ(error_dict().count("302"), 0U);
  const std::string& message_103 = error_dict().at("103");
  // The long runs of spaces belong to the message text. Spelling them as 16 and 17 makes the count
  // visible, and tidying the white space in the table would fail here.
  EXPECT_NE(message_103.find("switch on." + std::string(16, ' ') + "Please"), std::string::npos);
  EXPECT_NE(message_103.find("routine for" + std::string(17, ' ') + "optimization"),
            std::string::npos);
  EXPECT_NE(error_dict().at("105").find("CALL the" + std::string(16, ' ') + "service"),
            std::string::npos);
  // This text ends in a letter, with no full stop or space after it.
  EXPECT_EQ(error_dict().at("210").back(), 'e');
  EXPECT_EQ(warning_dict().size(), 10U);
  EXPECT_EQ(warning_dict().at("505"), "Warning: Eco mode not reached in default time.");
  EXPECT_EQ(kernel_error_dict().size(), 14U);
  EXPECT_EQ(kernel_error_dict().at("50017"), "Empty return value");
}

TEST(catalogue_test, error_message_patterns) {
  struct Row {
    std::string_view text;
    bool is_error;
  };
  // The rows fix the rule as a small e, exactly one space and three digits, found anywhere in the
  // text. What follows the third digit does not matter, so "e 1029 and more" counts, while "e 10"
  // is a digit short and "e  102" has a space too many.
  for (const Row& row :
       {Row{"e 102", true}, Row{"e 102\r\n", true}, Row{"  e 305\r\n", true},
        Row{"ok\r\ne 102\r\n", true}, Row{"e 50006", true}, Row{"e 1029 and more\r\nlines", true},
        Row{"noise e 102", true}, Row{"e\r\n", false}, Row{"e 10", false}, Row{"e 10\r\n", false},
        Row{"e 1x2", false}, Row{"E 102", false}, Row{"e  102", false}, Row{"ok\r\n", false},
        Row{"", false}}) {
    EXPECT_EQ(is_device_error_message(row.text), row.is_error) << row.text;
  }
}

TEST(catalogue_test, wildcard_star_spans_line_breaks) {
  EXPECT_TRUE(wildcard_match("a*b", "a\r\n\r\nb"));
  EXPECT_TRUE(wildcard_match("*", ""));
  // The pattern has to cover the whole text: the c left over after the b makes this fail.
  EXPECT_FALSE(wildcard_match("a*b", "a\r\nbc"));
  // The star must be able to run past a digit. The first set takes 1, the star takes x2y and the
  // last set takes 3; stopping at the 2 would leave y3 unmatched.
  EXPECT_TRUE(wildcard_match("[0-9]*[0-9]", "1x2y3"));
  // Brackets stand for one character out of a set, so the five characters of this text do not
  // match, although they are the same as the pattern.
  EXPECT_FALSE(wildcard_match("[0-9]", "[0-9]"));
}

}  // namespace
}  // namespace zelvo::kernel
