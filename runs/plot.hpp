// The plot of one run: its speed and temperature over time in a panel each (only those it has),
// the set values dashed, warnings and the end marked, as SVG or PNG. Drawn with Cairo.
//
// Thread safety: any thread; each call draws its own surface.
#pragma once

#include <string>

#include "kernel/record/run_record.hpp"

namespace zelvo::runs {

/// Draws `run` into `file`, an SVG or a PNG by its ending. Throws std::runtime_error when the
/// file cannot be written.
void plot_run(const kernel::RunRecord& run, const std::string& file);

}  // namespace zelvo::runs
