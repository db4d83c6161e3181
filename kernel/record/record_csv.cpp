// A run's samples as CSV.
#include "kernel/record/record_csv.hpp"

#include <fmt/format.h>

#include <iterator>

namespace zelvo::kernel {

// Builds the whole text in memory, one row per sample in the record's order, with milliseconds
// turned into seconds: a t_ms of 1500 gives 1.500.
std::string samples_csv(const RunRecord& run) {
  std::string text = "time_s,speed_rpm,temperature_c,remaining_s\n";
  const auto out = std::back_inserter(text);
  for (const RecordedSample& sample : run.samples) {
    fmt::format_to(out, "{:.3f},", static_cast<double>(sample.t_ms) / 1000.0);
    // The comma stays outside the condition, so later columns keep their place.
    if (sample.speed) fmt::format_to(out, "{}", *sample.speed);
    text.push_back(',');
    if (sample.temperature) fmt::format_to(out, "{:.1f}", *sample.temperature);
    text.push_back(',');
    if (sample.remaining) fmt::format_to(out, "{}", *sample.remaining);
    text.push_back('\n');
  }
  return text;
}

}  // namespace zelvo::kernel
