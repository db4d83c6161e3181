// The run records as zelvo_runs prints them: the list as a table, one run in detail (a run's
// samples as CSV and JSON are the kernel's: kernel/record/record_csv.hpp, record_json.hpp). Pure
// functions, safe from any thread.
//
// Times are ISO 8601 UTC with milliseconds; sample times are seconds after the start.
#pragma once

#include <string>
#include <vector>

#include "kernel/record/run_record.hpp"

namespace zelvo::runs {

/// One line per run, under a header line.
std::string run_table(const std::vector<kernel::RunRecord>& runs);
/// Every field of `run` and its warnings, one per line; the samples only counted.
std::string run_details(const kernel::RunRecord& run);

}  // namespace zelvo::runs
