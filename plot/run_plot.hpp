// The plot of one run: its speed and temperature over time in a panel each (only those it has),
// the set values dashed, warnings and the end marked, as the bytes of an SVG or PNG file. Drawn
// with Cairo; what zelvo_runs writes and what the Python module writes and shows in a notebook.
//
// Thread safety: any thread; each call draws its own surface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kernel/record/run_record.hpp"

namespace zelvo::plot {

enum class PictureFormat { svg, png };

/// The format a file name asks for by its ending, ".svg" or ".png"; absent for any other.
std::optional<PictureFormat> picture_format(std::string_view file);

/// `run` drawn as a whole SVG or PNG file. Throws std::runtime_error when Cairo cannot draw it
/// (out of memory).
std::string plot_run(const kernel::RunRecord& run, PictureFormat format);

}  // namespace zelvo::plot
