// Fitting a message into the status line.
#include "panel/status_message.hpp"

#include <string>
#include <variant>

namespace zelvo::panel {
namespace {

// Shortens a message to a pixel width by bisection, asking Tk's "font measure" for the width of
// each candidate. The width comes from visible_message_width, which reads the widget model only.
constexpr std::string_view kEllipsis = "...";

int right_edge(const toolkit::WidgetRecord& widget) {
  return widget.place.x + std::get<int>(widget.place.width);
}

int text_width(toolkit::TkApp& root, const toolkit::Font& font, std::string_view text) {
  return std::stoi(root.call({"font", "measure", font, std::string(text)}));
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

int visible_message_width(const toolkit::Model& model, toolkit::FrameScale scale) {
  // Multiplying before dividing keeps the integer precision: 100 units at a scale of 1/3 give 33,
  // while 1 / 3 first would give 0.
  const int units = right_edge(model.widgets.at("lbl_device_status_msg")) -
                    right_edge(model.widgets.at("lbl_gui_tooltip"));
  return units * scale.numerator / scale.denominator;
}

std::string fit_message(toolkit::TkApp& root, const toolkit::Font& font, std::string_view message,
                        int width) {
  if (text_width(root, font, message) <= width) return std::string(message);
  // The longest beginning that fits, found by bisection over its length in bytes.
  std::size_t fits = 0;
  // `too_long` starts at the full size because the whole message has just proved too wide even
  // without the dots.
  std::size_t too_long = message.size();
  while (too_long - fits > 1) {
    std::size_t middle = fits + (too_long - fits) / 2;
    while (middle > fits && is_continuation_byte(message[middle])) --middle;
    if (middle == fits) break;
    const std::string candidate = std::string(message.substr(0, middle)) + std::string(kEllipsis);
    if (text_width(root, font, candidate) <= width) {
      fits = middle;
    } else {
      too_long = middle;
    }
  }
  // With `fits` still 0 the result is the dots alone, even when `width` is smaller than they are.
  return std::string(message.substr(0, fits)) + std::string(kEllipsis);
}

}  // namespace zelvo::panel
