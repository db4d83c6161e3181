// The panel's colours, fonts and picture files.
//
// Fonts are given in design units and made for one window size: a font's Tk size is minus the
// design size times the frame scale, cut to a whole number (a negative Tk size is a height in
// pixels). Pictures are files in the folder "images" of the working directory, drawn for the
// full size and scaled like everything else.
//
// Thread safety: constants and pure functions; Font handles belong to the event-loop thread.
#pragma once

#include <array>
#include <string_view>

#include "toolkit/tk_app.hpp"
#include "toolkit/tk_resources.hpp"

namespace zelvo::panel {

/// Background of usable widgets.
inline constexpr std::string_view color_enabled_widget_back = "#666666";
/// Background of widgets that cannot be used now; toggles that are off.
inline constexpr std::string_view color_disabled_widget_back = "#f0f0f0";
/// Selected set value and digit.
inline constexpr std::string_view color_but_selected = "#ffe680";
/// Set-value and digit buttons not selected; run information.
inline constexpr std::string_view color_but_not_selected = "#ffffff";
/// Shaking toggle when on.
inline constexpr std::string_view color_but_on_shake = "#339999";
/// Heating toggle when on.
inline constexpr std::string_view color_but_on_heat = "#ffcc99";
/// Status strip.
inline constexpr std::string_view color_status_okay = "#339999";
/// Status strip in "ERROR".
inline constexpr std::string_view color_status_error = "#ffcc99";
/// Bright text.
inline constexpr std::string_view color_txt_bright = "#ffffff";
/// Dark text.
inline constexpr std::string_view color_txt_dark = color_enabled_widget_back;
/// Pressed or armed button.
inline constexpr std::string_view color_but_pressed = color_but_selected;

/// The seven fonts of the panel.
struct PanelFonts {
  toolkit::Font font_zelvodevice_type;
  toolkit::Font font_zelvodevice_sn_com;
  toolkit::Font font_zelvodevice_set_vals;
  toolkit::Font font_zelvodevice_set_vals_time;
  toolkit::Font font_digit;
  toolkit::Font font_digit_sep;
  toolkit::Font font_zelvodevice_status_line;
};

/// One font of the panel: its name, its size in design units, its weight and its place in
/// PanelFonts.
struct PanelFontRow {
  std::string_view name;
  int design_size;
  std::string_view weight;
  toolkit::Font PanelFonts::*member;
};

/// Family of every font of the panel.
inline constexpr std::string_view kFontFamily = "Calibri";

/// The fonts in the order they are made.
extern const std::array<PanelFontRow, 7> kPanelFonts;

/// Tk options for a font at the window's scale.
toolkit::FontSpec font_spec(const PanelFontRow& font, toolkit::FrameScale scale);

/// The 23 picture files, in the order they are loaded.
extern const std::array<std::string_view, 23> kPictureFiles;

}  // namespace zelvo::panel
