// The font and picture tables.
#include "panel/layout_styles.hpp"

#include <string>

namespace zelvo::panel {

// Lists the panel's fonts and picture files as data that start-up walks row by row. font_spec
// turns a font row into Tk options, and the font made from them is stored through the row's member
// pointer, so a row with the wrong pointer would overwrite another font.
const std::array<PanelFontRow, 7> kPanelFonts{{
    {"font_zelvodevice_type", 46, "bold", &PanelFonts::font_zelvodevice_type},
    {"font_zelvodevice_sn_com", 46, "normal", &PanelFonts::font_zelvodevice_sn_com},
    {"font_zelvodevice_set_vals", 60, "normal", &PanelFonts::font_zelvodevice_set_vals},
    {"font_zelvodevice_set_vals_time", 60, "normal", &PanelFonts::font_zelvodevice_set_vals_time},
    {"font_digit", 124, "normal", &PanelFonts::font_digit},
    {"font_digit_sep", 100, "normal", &PanelFonts::font_digit_sep},
    {"font_zelvodevice_status_line", 46, "normal", &PanelFonts::font_zelvodevice_status_line},
}};

toolkit::FontSpec font_spec(const PanelFontRow& font, toolkit::FrameScale scale) {
  // Multiplying before dividing keeps the fraction until the last step: 124 at a scale of 1/3
  // gives -41, while 1/3 taken first in whole numbers would be 0.
  return {.family = std::string(kFontFamily),
          .size = -(font.design_size * scale.numerator / scale.denominator),
          .weight = std::string(font.weight)};
}

// The layout finds its pictures by these names, so any file panel_widgets asks for must be listed
// here.
const std::array<std::string_view, 23> kPictureFiles{
    "but_count_down.png",
    "but_count_up.png",
    "but_digit.png",
    "but_digit_bgimg.png",
    "but_digit_bgimg_no_border.png",
    "but_elm_close.png",
    "but_elm_open.png",
    "but_process_stop.png",
    "but_process_start.png",
    "but_reset.png",
    "but_set_acc.png",
    "but_set_speed.png",
    "but_set_temp.png",
    "but_set_time.png",
    "but_set_acc_no_border.png",
    "but_set_speed_no_border.png",
    "but_set_temp_no_border.png",
    "but_set_time_no_border.png",
    "but_toggle_heat.png",
    "but_toggle_shake.png",
    "lbl_status_bgimage.png",
    "lbl_status_marker.png",
    "lbl_run_info_s.png",
};

}  // namespace zelvo::panel
