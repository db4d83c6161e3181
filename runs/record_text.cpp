// Printing the run records.
#include "runs/record_text.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>

#include "kernel/record/record_json.hpp"

namespace zelvo::runs {
namespace {

/// Appends "h:mm:ss" of the run's length, "-" while it runs.
void append_duration(std::string& text, const kernel::RunRecord& run) {
  if (!run.ended_ms) {
    text += '-';
    return;
  }
  // Whole seconds, the rest cut off: 3,725,900 ms become 3725 s and print as 1:02:05. Hours are
  // not wrapped into days, so 25 hours print as 25:00:00.
  const std::int64_t seconds = (*run.ended_ms - run.started_ms) / 1000;
  fmt::format_to(std::back_inserter(text), FMT_COMPILE("{}:{:02}:{:02}"), seconds / 3600,
                 seconds / 60 % 60, seconds % 60);
}

// For run_details(), which needs a string of its own; run_table() appends to a buffer it reuses.
std::string duration_text(const kernel::RunRecord& run) {
  std::string text;
  append_duration(text, run);
  return text;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

/// Appends `field` padded with spaces to `width` characters, as fmt counts them (a wide
/// character as two), and the gap to the next column.
void append_padded(std::string& text, std::string_view field, std::size_t width) {
  // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
  // pass as ASCII.
  const bool ascii = std::all_of(field.begin(), field.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    fmt::format_to(std::back_inserter(text), FMT_COMPILE("{:<{}}  "), field, width);
    return;
  }
  // Most fields are ASCII, one character a byte: no need to decode them.
  text += field;
  // The sizes are unsigned, so subtracting without the test would wrap for a field longer than its
  // column. Such a field is kept whole and pushes the rest of its row to the right.
  text.append(width > field.size() ? width - field.size() : 0, ' ');
  text += "  ";
}

}  // namespace

// The widths in the heading must match those used for the rows below: 36, 24, 9, 8, 7 and 9, with
// two spaces between columns. The set values come last because their length varies and nothing has
// to line up after them.
std::string run_table(const std::vector<kernel::RunRecord>& runs) {
  std::string text = fmt::format("{:<36}  {:<24}  {:>9}  {:<8}  {:<7}  {:<9}  {}\n", "ID",
                                 "STARTED (UTC)", "DURATION", "SERIAL", "FROM", "END", "SET");
  // Takes the heading's length as an estimate for each row to avoid repeated growth; longer rows
  // still fit, as the string grows on demand.
  text.reserve(text.size() * (runs.size() + 1));
  std::string duration;
  for (const kernel::RunRecord& run : runs) {
    append_padded(text, run.id, 36);
    append_padded(text, kernel::iso_utc(run.started_ms), 24);
    // Clearing keeps the buffer's memory for the next row.
    duration.clear();
    append_duration(duration, run);
    fmt::format_to(std::back_inserter(text), FMT_COMPILE("{:>9}  "), duration);
    append_padded(text, run.serial_number.empty() ? "-" : run.serial_number, 8);
    append_padded(text, run.front_end, 7);
    append_padded(text, kernel::end_word(run), 9);
    kernel::append_set_text(text, run.set);
    text += '\n';
  }
  return text;
}

std::string run_details(const kernel::RunRecord& run) {
  std::string text;
  // Pads the names to 12 characters so that the values line up; a longer name would shift its
  // value.
  const auto line = [&](std::string_view name, const std::string& value) {
    fmt::format_to(std::back_inserter(text), "{:<12} {}\n", name, value);
  };
  line("Run", run.id);
  line("Instrument",
       fmt::format("{} (serial number {}, version {}) on {}", or_dash(run.instrument_type),
                   or_dash(run.serial_number), or_dash(run.version), or_dash(run.port)));
  line("From", run.caller.empty() ? run.front_end
                                  : fmt::format("{} (caller {})", run.front_end, run.caller));
  line("User", fmt::format("{} on {}", or_dash(run.user), or_dash(run.host)));
  line("Started", kernel::iso_utc(run.started_ms));
  line("Ended", run.ended_ms ? kernel::iso_utc(*run.ended_ms) : "-");
  line("Duration", duration_text(run));
  line("Set", kernel::set_text(run.set));
  line("Temperature", run.set.temperature_control ? "control on" : "control off");
  // Without an error code just the end word is shown, otherwise the code and its text follow in
  // brackets.
  line("End", run.end.error_code.empty() ? kernel::end_word(run)
                                         : fmt::format("{} ({}: {})", kernel::end_word(run),
                                                       run.end.error_code, run.end.error_text));
  for (const kernel::RecordedWarning& warning : run.warnings) {
    // Times count in ms and show as seconds with one decimal: 12,340 becomes "12.3 s".
    line("Warning", fmt::format("{:.1f} s: {} {}", static_cast<double>(warning.at_ms) / 1000.0,
                                warning.code, warning.text));
  }
  // Gives just the number of samples; their values come with an export.
  line("Samples", std::to_string(run.samples.size()));
  return text;
}

}  // namespace zelvo::runs
