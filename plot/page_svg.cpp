// Giving a plot's SVG ids of its own.
#include "plot/page_svg.hpp"

#include <algorithm>
#include <array>

namespace zelvo::plot {

std::string svg_with_id_prefix(std::string_view svg, std::string_view prefix) {
  // What begins an id or a reference to one in Cairo's SVG, and where each is found next.
  constexpr std::array<std::string_view, 3> openings = {" id=\"", "href=\"#", "url(#"};
  std::array<std::size_t, openings.size()> next{};
  for (std::size_t i = 0; i < openings.size(); ++i) next[i] = svg.find(openings[i]);

  std::string prefixed;
  prefixed.reserve(svg.size() + svg.size() / 16);
  std::size_t at = 0;
  for (;;) {
    const std::size_t i = std::min_element(next.begin(), next.end()) - next.begin();
    if (next[i] == std::string_view::npos) break;
    const std::size_t end = next[i] + openings[i].size();
    prefixed.append(svg.substr(at, end - at)).append(prefix);
    at = end;
    next[i] = svg.find(openings[i], at);
  }
  prefixed.append(svg.substr(at));
  return prefixed;
}

}  // namespace zelvo::plot
