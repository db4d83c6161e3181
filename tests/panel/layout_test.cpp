// The layout tables: widget count and order, groups, the frame, the pictures they name, the
// statuses that follow from the instrument's features, fonts and device label texts.
#include "panel/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "toolkit/model_validation.hpp"

namespace zelvo::panel {
namespace {

using toolkit::NameList;
using toolkit::StatusList;

// Builds the layout without Tk: pictures and fonts are empty handles, and every picture file
// asked for is recorded.
class layout_test : public ::testing::Test {
 protected:
  // Makes a new model on each call from fixed device texts and set values, so that results differ
  // only by the features and the start error text. The recorded picture names add up over the
  // calls within one test.
  toolkit::Model build(const FeatureStatuses& features,
                       std::optional<std::string> start_error_text = std::nullopt) {
    const LayoutResources resources{.picture =
                                        [this](std::string_view file) {
                                          // Pictures shared by several widgets are asked for more
                                          // than once; the set keeps each name once.
                                          pictures_asked_.insert(std::string(file));
                                          return toolkit::Image{};
                                        },
                                    .fonts = {},
                                    .update_model = update_model_};
    // The set values are given padded to their digit places, as the editor shows them: four for
    // the speed, two for the acceleration, and a blank in the sign place of the temperature.
    const LayoutValues values{
        .features = features,
        .device = device_label_texts("Zelvo Shaker 5", "6258", "com3"),
        .set_values = {.set_time = "60", .set_speed = "0500", .set_acc = "02", .set_temp = " 300"},
        .start_error_text = std::move(start_error_text)};
    return panel_layout_model(resources, values);
  }

  // Does nothing when called; the tests need only its identity, to recognise it again in the
  // bindings.
  toolkit::Callback update_model_{[](const toolkit::TkEvent&) {}};
  std::set<std::string> pictures_asked_;
};

// The arguments are, in order, shaking, clamp, heating and an error at start.
const FeatureStatuses kAllFeatures = feature_statuses(true, true, true, false);

TEST_F(layout_test, validates_and_lists_widgets_and_groups_in_table_order) {
  toolkit::Model model = build(kAllFeatures);
  // An assertion, because the name lists below are worth checking only for a valid model.
  ASSERT_NO_THROW(toolkit::validate_complete_init_model(model));
  const auto lists = toolkit::create_widget_name_lists(model);

  // The 11 groups below hold 29 widgets, and 10 more stand alone. AllAndGroups therefore has 21
  // entries, with a group standing in for its members.
  EXPECT_EQ(model.widgets.size(), 39u);
  EXPECT_EQ(lists.at("AllAndGroups"), (NameList{"g_but_process",
                                                "but_toggle_shake",
                                                "but_toggle_heat",
                                                "but_elm",
                                                "but_reset",
                                                "g_but_set_time",
                                                "g_but_set_speed",
                                                "g_but_set_acc",
                                                "g_but_set_temp",
                                                "but_digit_bgimg",
                                                "g_but_digit_3",
                                                "g_but_digit_2",
                                                "g_but_digit_1",
                                                "g_but_digit_0",
                                                "but_digit_two_points_left",
                                                "but_digit_two_points_right",
                                                "but_digit_one_point_right",
                                                "but_count_up",
                                                "but_count_down",
                                                "g_lbl_device_status",
                                                "g_lbl_run_info"}));

  // Listed in the order in which the groups appear in AllAndGroups; members are compared in order
  // too.
  const std::pair<const char*, NameList> groups[] = {
      {"g_but_process",
       {"but_process", "but_zelvodevice_label_type", "but_zelvodevice_label_sn",
        "but_zelvodevice_label_com"}},
      {"g_but_set_time", {"but_set_time", "but_set_label_time"}},
      {"g_but_set_speed", {"but_set_speed", "but_set_label_speed"}},
      {"g_but_set_acc", {"but_set_acc", "but_set_label_acc"}},
      {"g_but_set_temp", {"but_set_temp", "but_set_label_temp"}},
      {"g_but_digit_3", {"but_digit_3", "but_digit_label_3"}},
      {"g_but_digit_2", {"but_digit_2", "but_digit_label_2"}},
      {"g_but_digit_1", {"but_digit_1", "but_digit_label_1"}},
      {"g_but_digit_0", {"but_digit_0", "but_digit_label_0"}},
      {"g_lbl_device_status",
       {"lbl_device_status", "lbl_device_status_lbl", "lbl_device_status_marker",
        "lbl_device_status_msg", "lbl_gui_tooltip"}},
      {"g_lbl_run_info",
       {"lbl_run_info", "lbl_run_info_time", "lbl_run_info_speed", "lbl_run_info_temp"}},
  };
  NameList group_names;
  for (const auto& [group, members] : groups) {
    EXPECT_EQ(lists.at(group), members) << group;
    group_names.push_back(group);
  }
  // Compares the whole list, so a group added to the model but not to this table fails here.
  EXPECT_EQ(model.groups, group_names);
  // Every shared status names existing groups only.
  for (const auto& [status, entries] : model.status_shared_list) {
    for (const auto& entry : entries) {
      EXPECT_TRUE(lists.contains(entry)) << status << ": " << entry;
    }
  }
}

TEST_F(layout_test, every_widget_lies_inside_the_frame) {
  const toolkit::Model model = build(kAllFeatures);
  for (const auto& [name, record] : model.widgets) {
    const auto& place = record.place;
    // Width and height are variants. A null pointer means that the size is not a fixed number of
    // design units.
    const int* width = std::get_if<int>(&place.width);
    const int* height = std::get_if<int>(&place.height);
    if (width == nullptr || height == nullptr) {
      // Fails for any other widget without a fixed size, then skips the bounds checks, which need
      // numbers.
      EXPECT_EQ(name, "lbl_device_status_marker");  // sized by its picture
      continue;
    }
    // The vertical position carries a height of its own, which has to agree with the widget's
    // height.
    EXPECT_EQ(place.y.height, place.height) << name;
    EXPECT_GE(place.x, 0) << name;
    EXPECT_LE(place.x + *width, 2118) << name;
    EXPECT_GE(place.y.bottom, 0) << name;
    // y is measured from the bottom of the frame, which is 468 units high, so this is the gap
    // above the widget. A widget 192 units high can have its bottom at 276 at most.
    EXPECT_GE(468 - *height - place.y.bottom, 0) << name;
  }
}

TEST_F(layout_test, names_exactly_the_picture_files_that_are_loaded) {
  // The model itself is not needed; building it fills pictures_asked_.
  build(kAllFeatures);
  const std::set<std::string> loaded(kPictureFiles.begin(), kPictureFiles.end());
  // Turning the list into a set drops duplicates, so the comparison below could not notice a name
  // listed twice. The sizes can.
  EXPECT_EQ(loaded.size(), kPictureFiles.size()) << "a picture file is listed twice";
  // Equality works both ways: a picture that is used but not loaded fails, and so does one loaded
  // for nothing.
  EXPECT_EQ(pictures_asked_, loaded);
}

TEST_F(layout_test, bindings_call_the_update_function) {
  const toolkit::Model model = build(kAllFeatures);
  int bindings = 0;
  for (const auto& [class_name, statuses] : model.class_config) {
    for (const auto& [status, options] : statuses) {
      // Not every status has bindings; get gives a null pointer for those that have none.
      if (const auto* bind = options.get("bind")) {
        for (const auto& binding : std::get<toolkit::Bindings>(*bind)) {
          EXPECT_EQ(binding.func.identity(), update_model_.identity()) << class_name << status;
          ++bindings;
        }
      }
    }
  }
  // Without this the test would also pass if the loops above found no binding at all.
  EXPECT_GT(bindings, 0);
}

TEST_F(layout_test, initial_statuses_follow_the_instrument_features) {
  // An empty entry in a status list, where a widget has no further status such as FREEZE.
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    FeatureStatuses features;
    const char* widget;
    StatusList status;
  };
  // A missing feature gives DISABLED and FREEZE, and this wins over an error at start: without a
  // clamp, but_elm is DISABLED and not ERROR. Toggles keep their ON or OFF entry beside it. The
  // position of an entry matters, since whole lists are compared.
  const Case cases[] = {
      {"shaker with all features", kAllFeatures, "but_toggle_shake", {"IDLE", "ON", none}},
      {"shaker with all features", kAllFeatures, "but_elm", {"ELM_CLOSED", "IDLE", none}},
      {"no clamp",
       feature_statuses(true, false, true, false),
       "but_elm",
       {"ELM_CLOSED", "DISABLED", "FREEZE"}},
      {"no heater",
       feature_statuses(true, true, false, false),
       "but_toggle_heat",
       {"DISABLED", "OFF", "FREEZE"}},
      {"no heater",
       feature_statuses(true, true, false, false),
       "lbl_run_info_temp",
       {"DISABLED", "FREEZE"}},
      {"no heater",
       feature_statuses(true, true, false, false),
       "but_set_temp",
       {"DISABLED", "FREEZE", "SHOW"}},
      {"no shaking",
       feature_statuses(false, true, true, false),
       "but_set_label_speed",
       {"DISABLED", "FREEZE"}},
      {"error at start",
       feature_statuses(true, false, true, true),
       "but_toggle_shake",
       {"ERROR", "ON", none}},
      {"error at start, no clamp",
       feature_statuses(true, false, true, true),
       "but_elm",
       {"ELM_CLOSED", "DISABLED", "FREEZE"}},
      {"error at start, no shaking",
       feature_statuses(false, true, true, true),
       "but_set_speed",
       {"DISABLED", "FREEZE"}},
      {"error at start",
       feature_statuses(true, true, true, true),
       "lbl_run_info_speed",
       {"ERROR", none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.widget);
    toolkit::Model model = build(c.features);
    EXPECT_EQ(model.widgets.at(c.widget).status, c.status);
    // Validated again for each row, because the features change the statuses that the model starts
    // with.
    EXPECT_NO_THROW(toolkit::validate_complete_init_model(model));
  }
}

TEST_F(layout_test, status_line_shows_the_start_error_text_when_there_is_one) {
  const auto message_text = [](const toolkit::Model& model) {
    return model.widgets.at("lbl_device_status_msg").config.at("text");
  };
  // Without an error the text option is still present but holds no value, which is the monostate
  // alternative.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(message_text(build(kAllFeatures))));
  const auto shown = message_text(build(kAllFeatures, "ER01 Motor blocked"));
  // std::get throws on the wrong alternative, so the type is asserted first.
  ASSERT_TRUE(std::holds_alternative<std::string>(shown));
  EXPECT_EQ(std::get<std::string>(shown), "ER01 Motor blocked");
}

// Tk reads a negative font size as a height in pixels, a positive one as points, hence the minus
// signs. Sizes shrink with the frame and become whole pixels: font_digit is 124 high at full size,
// 62 at half and 41 at a third, from 41.33.
TEST(layout_fonts_test, pixel_heights_at_each_size) {
  struct Case {
    const char* font;
    toolkit::FrameScale scale;
    int size;
  };
  const Case cases[] = {
      {"font_digit", toolkit::FrameScale::half(), -62},
      {"font_zelvodevice_type", toolkit::FrameScale::half(), -23},
      {"font_digit", toolkit::FrameScale::third(), -41},
      {"font_zelvodevice_type", toolkit::FrameScale::third(), -15},
      {"font_digit_sep", toolkit::FrameScale::third(), -33},
      {"font_digit", toolkit::FrameScale::one(), -124},
  };
  for (const auto& c : cases) {
    const auto row = std::find_if(kPanelFonts.begin(), kPanelFonts.end(),
                                  [&](const PanelFontRow& font) { return font.name == c.font; });
    // Stops before the iterator is dereferenced if the table has no font of that name.
    ASSERT_NE(row, kPanelFonts.end()) << c.font;
    const toolkit::FontSpec spec = font_spec(*row, c.scale);
    EXPECT_EQ(spec.size, c.size) << c.font << " at " << c.scale.numerator << "/"
                                 << c.scale.denominator;
    EXPECT_EQ(spec.family, "Calibri");
    // The conversion to std::string makes this compare the characters and not two pointers.
    EXPECT_EQ(spec.weight, c.font == std::string("font_zelvodevice_type") ? "bold" : "normal");
  }
}

TEST(device_label_texts_test, type_on_two_lines_and_the_port_by_its_own_name) {
  struct Case {
    const char* description;
    const char* port;
    DeviceLabelTexts expected;
  };
  // The first space of the description becomes the line break and later ones stay; a single word
  // still gets its break, so the label keeps two lines. COM names are put in capitals. Ports under
  // /dev lose only that prefix, so pts/0 keeps its directory, while other paths are cut to their
  // last part.
  const Case cases[] = {
      {"Zelvo Shaker 5", "com3", {"Zelvo\nShaker 5", "6258", "COM3"}},
      {"Zelvo", "COM12", {"Zelvo\n", "6258", "COM12"}},
      {"Zelvo Shaker Cool XL", "/dev/ttyUSB0", {"Zelvo\nShaker Cool XL", "6258", "ttyUSB0"}},
      {"Zelvo", "/dev/pts/0", {"Zelvo\n", "6258", "pts/0"}},
      {"Zelvo", "/tmp/lab/shaker-link", {"Zelvo\n", "6258", "shaker-link"}},
  };
  for (const auto& c : cases) {
    const auto texts = device_label_texts(c.description, "6258", c.port);
    EXPECT_EQ(texts.type, c.expected.type);
    EXPECT_EQ(texts.serial_number, c.expected.serial_number);
    EXPECT_EQ(texts.port, c.expected.port);
  }
}

}  // namespace
}  // namespace zelvo::panel
