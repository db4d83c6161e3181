// The layout drawn by the toolkit in a real Tk window at each window size, with the real pictures
// and fonts: Tk accepts every option, and every widget that starts on the screen sits where the
// table puts it, scaled.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "panel/layout.hpp"
#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::toolkit {
// Failure messages name the scale rather than dumping its bytes.
static void PrintTo(const FrameScale& scale, std::ostream* os) {
  *os << scale.numerator << "/" << scale.denominator;
}
}  // namespace zelvo::toolkit

namespace zelvo::panel {
namespace {

// Asks Tk itself for the geometry: `place info` answers with a flat list of option and value
// pairs, read here two words at a time. Only the four numeric options are kept, without their
// dash, so "-x 12" becomes info["x"] = 12. A widget that the placer does not manage gives an empty
// answer and so an empty map.
std::map<std::string, int> place_info(toolkit::TkApp& app, const std::string& widget) {
  std::istringstream fields(app.call({"place", "info", "." + widget}));
  std::map<std::string, int> info;
  std::string key;
  std::string value;
  while (fields >> key >> value) {
    if (key == "-x" || key == "-y" || key == "-width" || key == "-height") {
      info[key.substr(1)] = std::stoi(value);
    }
  }
  return info;
}

class layout_view_test : public ::testing::TestWithParam<toolkit::FrameScale> {};

TEST_P(layout_view_test, widgets_start_where_the_table_puts_them) {
  const toolkit::FrameScale scale = GetParam();
  toolkit::TkApp app({.frame_scale = scale});
  const auto path_of = [](std::string_view file) {
    return std::string(ZELVO_IMAGES_DIR) + "/" + std::string(file);
  };
  std::map<std::string, toolkit::Image, std::less<>> pictures;
  // Loaded before the model is built, because the picture lookup below uses at(), which throws for
  // a file that is not in the map.
  for (const auto file : kPictureFiles)
    pictures[std::string(file)] = toolkit::open_image(app, scale, path_of(file));
  LayoutResources resources{
      .picture = [&](std::string_view file) { return pictures.at(std::string(file)); },
      .fonts = {},
      .update_model = toolkit::Callback([](const toolkit::TkEvent&) {})};
  for (const auto& font : kPanelFonts) {
    resources.fonts.*font.member = app.create_font(font_spec(font, scale));
  }
  const LayoutValues values{
      .features = feature_statuses(true, true, true, false),
      .device = device_label_texts("Zelvo Shaker 5", "6258", "com3"),
      .set_values = {.set_time = "60", .set_speed = "0500", .set_acc = "02", .set_temp = " 300"},
      .start_error_text = std::nullopt};
  toolkit::Model model = panel_layout_model(resources, values);
  toolkit::validate_complete_init_model(model);
  model.widget_names = toolkit::create_widget_name_lists(model);
  // The expected places come from this copy, taken before view() gets the model, so nothing view()
  // does to its argument can change them.
  const toolkit::Model table = model;

  ASSERT_NO_THROW(toolkit::view(app, model, {.init = true}));

  // Hidden at start: the separators and the run information panel.
  const std::set<std::string> hidden{"but_digit_two_points_left", "but_digit_two_points_right",
                                     "but_digit_one_point_right", "lbl_run_info",
                                     "lbl_run_info_time",         "lbl_run_info_speed",
                                     "lbl_run_info_temp"};
  // Multiplies before dividing, since both are integer steps: 100 at 1/3 gives 33, while 1 / 3
  // taken first would give 0.
  const auto pixels = [&](int design) { return design * scale.numerator / scale.denominator; };
  for (const auto& [name, record] : table.widgets) {
    SCOPED_TRACE(name);
    const auto info = place_info(app, name);
    // A hidden widget must have no place at all; the at() calls further down would throw on its
    // empty map, hence the continue.
    if (hidden.contains(name)) {
      EXPECT_TRUE(info.empty());
      continue;
    }
    const auto& place = record.place;
    int width = 0;
    int height = 0;
    // Such a place has no numbers of its own. The expected size is that of the marker picture,
    // which was opened at this scale and is not scaled again.
    if (std::holds_alternative<toolkit::UseImage>(place.width)) {
      const auto& image = pictures.at("lbl_status_marker.png");
      width = image.width();
      height = image.height();
    } else {
      width = pixels(std::get<int>(place.width));
      height = pixels(std::get<int>(place.height));
    }
    // The y formula below works in design units, so a picture's height is turned back into them:
    // 10 pixels at 1/2 count as 20.
    const int design_height = std::holds_alternative<int>(place.height)
                                  ? std::get<int>(place.height)
                                  : height * scale.denominator / scale.numerator;
    EXPECT_EQ(info.at("x"), pixels(place.x));
    // The table measures from the bottom, Tk from the top. A height of 40 with a bottom of 28
    // gives 468 - 40 - 28 = 400, which is 200 at half size.
    EXPECT_EQ(info.at("y"), pixels(468 - design_height - place.y.bottom));
    EXPECT_EQ(info.at("width"), width);
    EXPECT_EQ(info.at("height"), height);
  }
}

INSTANTIATE_TEST_SUITE_P(each_size, layout_view_test,
                         ::testing::Values(toolkit::FrameScale::third(),
                                           toolkit::FrameScale::half(), toolkit::FrameScale::one()),
                         [](const auto& param) { return "size" + std::to_string(param.index); });

}  // namespace
}  // namespace zelvo::panel
