// The run records as JSON, the form zelvo_runs exports and the Python module reads: one object
// per run (id, instrument, origin, times in ISO 8601 UTC, set values, end, error) and, for the
// whole record, its warnings and its samples as column lists (time in seconds after the start,
// speed, temperature, remaining), ready for a data frame. Text that is not UTF-8 comes out with
// U+FFFD in place of its ill-formed bytes: no stored text makes the JSON fail. Such an object
// reads back as the record it was made of. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/record/run_record.hpp"

namespace zelvo::kernel {

/// `run` as a JSON object; with its warnings and samples when `whole`. `indent` < 0: one line.
std::string run_json(const RunRecord& run, bool whole, int indent = -1);
/// `runs` as a JSON array of such objects.
std::string runs_json(const std::vector<RunRecord>& runs, bool whole, int indent = -1);
/// The record that a whole object of run_json() describes (the inverse of run_json(run, true)).
/// Throws std::invalid_argument naming the first field that is missing or of the wrong type.
RunRecord run_of_json(std::string_view text);
/// How `run` ended in one word ("finished", ...), "running" for a run without an end.
std::string end_word(const RunRecord& run);

}  // namespace zelvo::kernel
