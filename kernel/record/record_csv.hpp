// A run's samples as CSV, the form zelvo_runs exports and the lab view offers for download: a
// header line, then one line per sample. Pure function, safe from any thread.
#pragma once

#include <string>

#include "kernel/record/run_record.hpp"

namespace zelvo::kernel {

/// The samples: time_s (seconds after the start), speed_rpm, temperature_c, remaining_s; an
/// empty field where a sample has no such value.
std::string samples_csv(const RunRecord& run);

}  // namespace zelvo::kernel
