// The run records as JSON read back: every field of a whole record comes back as it was, and an
// object that is not a whole record is refused with the field that does not fit.
#include "kernel/record/record_json.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvo {
namespace {

// Writes run records as JSON, reads them back and compares both the text and the fields; then it
// damages a good text in one place at a time and checks the exact refusal. The record built here
// serves both tests, and the search texts of the damaged rows depend on its values, so a change
// here must be carried over there. Its samples include missing readings and a negative
// temperature.
kernel::RunRecord finished_run() {
  return {.id = "5d0c3d4e-0000-4000-8000-000000000001",
          .instrument_type = "Zelvo 4",
          .serial_number = "412",
          .version = "2.4.1",
          .port = "/dev/ttyUSB0",
          .front_end = "python",
          .caller = "notebook",
          .user = "ada",
          .host = "lab-pc",
          .started_ms = 1797414547123,
          .ended_ms = 1797414607456,
          .set = {.speed = 500,
                  .acceleration = 5,
                  .duration = 60,
                  .temperature = 36.6,
                  .temperature_control = true},
          .end = {.how = "failed", .error_code = "510", .error_text = "Not reached."},
          .warnings = {{.at_ms = 30001, .code = "510", .text = "Not reached."}},
          .samples = {{.t_ms = 0, .speed = 0, .temperature = 22.1, .remaining = 60},
                      {.t_ms = 1001, .speed = std::nullopt, .temperature = std::nullopt},
                      {.t_ms = 59999, .speed = 498, .temperature = -0.3, .remaining = 0}}};
}

TEST(record_json_test, a_whole_record_reads_back_as_it_was) {
  // The opposite extreme: almost everything is left at its default, so unset values and empty
  // lists have to survive the way there and back too.
  const kernel::RunRecord running{
      .id = "5d0c3d4e-0000-4000-8000-000000000002", .front_end = "panel", .started_ms = 0};
  for (const kernel::RunRecord& run : {finished_run(), running}) {
    SCOPED_TRACE(run.id);
    const std::string json = kernel::run_json(run, true);
    const kernel::RunRecord back = kernel::run_of_json(json);
    // Comparing the texts covers whatever the writer puts out without naming the fields. It cannot
    // notice a field the writer drops, since both texts would lack it, so some fields are compared
    // directly below.
    EXPECT_EQ(kernel::run_json(back, true), json);
    EXPECT_EQ(back.end.how, run.end.how);
    EXPECT_EQ(back.samples, run.samples);
    EXPECT_EQ(back.warnings, run.warnings);
  }
}

TEST(record_json_test, what_is_not_a_whole_record_is_refused_with_the_field) {
  const std::string whole = kernel::run_json(finished_run(), true);
  // Replaces the first match in a copy of the whole text. The expectation reports a search text
  // that no longer occurs, before replace throws for the position npos.
  const auto changed = [&](std::string_view from, std::string_view to) {
    std::string text = whole;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Row {
    std::string json;
    std::string message;
  };
  // The search texts are long enough to hit the intended place: "speed":500 matches the set value,
  // as the samples hold a list after that key, and "temperature":[22.1, matches the samples and
  // not the set value 36.6. Removing 0.0 from the times leaves two of them against three values in
  // the other lists.
  const Row rows[] = {
      {"[]", "not a run record: not a JSON object"},
      {"{", "not a run record: not a JSON object"},
      {kernel::run_json(finished_run(), false), "not a run record: it has no \"warnings\""},
      {changed("\"serial_number\":\"412\",", ""),
       "not a run record: it has no \"instrument.serial_number\""},
      {changed("\"speed\":500", "\"speed\":500.5"),
       "not a run record: \"set.speed\" must be a whole number or null"},
      {changed("\"temperature_control\":true", "\"temperature_control\":1"),
       "not a run record: \"set.temperature_control\" must be true or false"},
      {changed("\"started\":\"2026-12-16T09:49:07.123Z\"", "\"started\":\"2026-02-31\""),
       "not a run record: \"started\" must be an ISO 8601 UTC time"},
      {changed("\"time\":[0.0,", "\"time\":[null,"),
       "not a run record: \"samples.time[]\" must be a time in seconds"},
      {changed("\"time\":[0.0,", "\"time\":["),
       "not a run record: \"samples\" must be lists of equal length"},
      {changed("\"temperature\":[22.1,", "\"temperature\":[\"warm\","),
       "not a run record: \"samples.temperature[]\" must be a number or null"},
      {changed(R"("error":{"code":"510","text":"Not reached."})", R"("error":"510")"),
       "not a run record: \"error\" must be an object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    try {
      kernel::run_of_json(row.json);
      ADD_FAILURE() << "read as a record";
    } catch (const std::invalid_argument& refused) {
      EXPECT_EQ(std::string(refused.what()), row.message);
    }
  }
}

}  // namespace
}  // namespace zelvo
