// A plot's SVG placed inside a page beside others (a notebook, a web page). Cairo names the
// glyphs of every SVG alike ("glyph0-1" is the first letter each one uses), and a page resolves
// a reference to the first element of that id anywhere in it: the second plot would show the
// first one's letters. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::plot {

/// `svg`, an SVG of plot_run(), with every id it defines and every reference to one (href="#…",
/// url(#…)) begun by `prefix`, which must be unique in the page and valid in an XML name.
std::string svg_with_id_prefix(std::string_view svg, std::string_view prefix);

}  // namespace zelvo::plot
