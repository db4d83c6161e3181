// Model initialisation against simulated instruments: features, ranges, device labels, the
// settings file and its fallback, an instrument in ERROR, and the fatal ends.
#include "panel/model_init.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "driven_clock.hpp"
#include "panel/picture_folder.hpp"
#include "panel/startup.hpp"
#include "panel_app.hpp"
#include "simulated_instrument.hpp"

namespace zelvo::panel {
namespace {

// Reads the model, not the Tk widget. A misspelt widget name makes at() throw, so it cannot pass
// for a widget that lacks the status.
bool has(const App& app, const std::string& widget, std::string_view status) {
  return toolkit::has_status(app.model->gui.widgets.at(widget).status, status);
}

// The text option as the model holds it; a widget without that option reads as "", the same as one
// with an empty text.
std::string text_of(const App& app, const std::string& widget) {
  const auto& config = app.model->gui.widgets.at(widget).config;
  const auto found = config.find("text");
  return found == config.end() ? "" : std::get<std::string>(found->second);
}

// Tk ends the content of a text widget with a newline of its own, so callers search this string
// instead of comparing it as a whole.
std::string splash_content(App& app) {
  return app.root->call({app.splash_text, "get", "1.0", "end"});
}

// Valid values without padding, and different from the defaults, so a test can tell that they were
// read and brought into the panel's fixed-width form.
constexpr const char* kGoodSettings =
    R"({"set_time": "120", "set_speed": "250", "set_acc": "3", "set_temp": "7"})";

// The simulator comes first because the panel needs its path as the port, and both share one clock
// so that their time runs together.
TEST(model_init_test, instrument_with_every_feature) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument({.type_text = "Orbital Shaker TC ELM", .clock = clock});
  test::PanelApp panel({.com_port = instrument.path(), .settings = kGoodSettings, .clock = clock});
  start_panel(panel.app);
  const App& app = panel.app;
  const auto& entry = app.model->zelvodevice;
  EXPECT_EQ(entry.min_speed, 200);
  EXPECT_EQ(entry.max_speed, 3000);
  EXPECT_EQ(entry.min_temp, -100);
  EXPECT_EQ(entry.max_temp, 990);
  // "250" is padded to "0250" and "3" to "03"; "7" degrees becomes " 070", in tenths, with a space
  // where a minus sign would stand. The outer parentheses keep the commas in the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(
      app.model->zelvodevice_conf,
      (SetValues{.set_time = "120", .set_speed = "0250", .set_acc = "03", .set_temp = " 070"}));
  // The first space of the type text becomes a line break, the later ones stay.
  EXPECT_EQ(text_of(app, "but_zelvodevice_label_type"), "Orbital\nShaker TC ELM");
  EXPECT_EQ(text_of(app, "but_zelvodevice_label_sn"), "S/N 412");
  // Cuts the five characters of "/dev/" from the path.
  EXPECT_EQ(text_of(app, "but_zelvodevice_label_com"), instrument.path().substr(5));  // "pts/N"
  for (const auto* widget : {"but_toggle_shake", "but_toggle_heat", "but_elm"}) {
    EXPECT_FALSE(has(app, widget, "FREEZE")) << widget;
    EXPECT_FALSE(has(app, widget, "DISABLED")) << widget;
  }
  EXPECT_EQ(app.model->gui.groups.size(), 11U);
  EXPECT_EQ(splash_content(panel.app).find("Config file error"), std::string::npos);
}

// The set_temp text is not a number on purpose: without temperature control the set value must
// still end up as the default " 300".
TEST(model_init_test, instrument_without_heating_keeps_the_default_temperature) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument({.features = {.temperature = false}, .clock = clock});
  test::PanelApp panel({.com_port = instrument.path(),
                        .settings = R"({"set_time": "60", "set_speed": "500", "set_acc": "02",
                                        "set_temp": "not a temperature"})",
                        .clock = clock});
  start_panel(panel.app);
  const App& app = panel.app;
  EXPECT_FALSE(app.model->zelvodevice.min_temp.has_value());
  EXPECT_EQ(app.model->zelvodevice_conf.set_temp, " 300");
  // Everything that belongs to the temperature carries both statuses, DISABLED and FREEZE, the
  // live value's label included.
  for (const auto* widget : {"but_toggle_heat", "but_set_temp", "lbl_run_info_temp"}) {
    EXPECT_TRUE(has(app, widget, "DISABLED")) << widget;
    EXPECT_TRUE(has(app, widget, "FREEZE")) << widget;
  }
  // The missing feature also decides the switch: heating starts OFF, while shaking is still ON.
  EXPECT_TRUE(has(app, "but_toggle_heat", "OFF"));
  EXPECT_TRUE(has(app, "but_toggle_shake", "ON"));
}

TEST(model_init_test, instrument_without_clamp_freezes_the_clamp_button) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument({.features = {.clamp = false}, .clock = clock});
  test::PanelApp panel({.com_port = instrument.path(), .clock = clock});
  start_panel(panel.app);
  EXPECT_TRUE(has(panel.app, "but_elm", "DISABLED"));
  EXPECT_TRUE(has(panel.app, "but_elm", "FREEZE"));
}

// The simulator already holds error 102 when the panel connects, so the ERROR state comes from the
// start itself and not from a later message.
TEST(model_init_test, instrument_in_error_shows_its_error_list) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument({.start = {.errors = {102}}, .clock = clock});
  test::PanelApp panel({.com_port = instrument.path(), .clock = clock});
  start_panel(panel.app);
  const App& app = panel.app;
  EXPECT_EQ(app.model->zelvodevice_status_gui.load(), "ERROR");
  // The expected code is asked from the instrument. Comparing its first three characters with the
  // whole label also shows that the label holds the code and nothing after it.
  EXPECT_EQ(text_of(app, "lbl_device_status_msg"), instrument.query("gel").substr(0, 3));
  for (const auto* widget : {"but_toggle_shake", "but_toggle_heat", "but_elm"}) {
    EXPECT_TRUE(has(app, widget, "ERROR")) << widget;
  }
  // The reset button stays IDLE while the others go to ERROR, as it is the way out of this state.
  EXPECT_TRUE(has(app, "but_reset", "IDLE"));
}

// One row: the content of the settings file, where nullopt means that no file is written, and the
// start of the warning expected after "Config file error: ".
struct BadSettingsCase {
  std::string name;
  std::optional<std::string> settings;
  std::string message;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const BadSettingsCase& c, std::ostream* os) { *os << c.name; }

class model_init_bad_settings_test : public ::testing::TestWithParam<BadSettingsCase> {};

// One bad item is enough to drop the file as a whole: each row must end with all four defaults,
// and the start must still succeed.
TEST_P(model_init_bad_settings_test, falls_back_to_the_defaults_and_warns_on_the_splash) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument({.clock = clock});
  test::PanelApp panel(
      {.com_port = instrument.path(), .settings = GetParam().settings, .clock = clock});
  start_panel(panel.app);
  EXPECT_EQ(
      panel.app.model->zelvodevice_conf,
      (SetValues{.set_time = "60", .set_speed = "0500", .set_acc = "02", .set_temp = " 300"}));
  const std::string splash = splash_content(panel.app);
  // A search, not a comparison, because two rows give only the beginning of a message whose rest
  // depends on the temporary path or the parser.
  EXPECT_NE(splash.find("\n\t- Config file error: " + GetParam().message), std::string::npos)
      << splash;
  EXPECT_NE(splash.find("\tUse default values."), std::string::npos) << splash;
}

// The row names become part of the test names, where only letters, digits and underscores may
// stand.
INSTANTIATE_TEST_SUITE_P(
    Cases, model_init_bad_settings_test,
    ::testing::Values(
        BadSettingsCase{
            "no_digit_before_the_point",
            R"({"set_time": "60", "set_speed": "500", "set_acc": "2", "set_temp": ".5"})",
            "Temperature format not correct. Need one digit before dot."},
        BadSettingsCase{"five_members",
                        R"({"set_time": "60", "set_speed": "500", "set_acc": "2",
                            "set_temp": "30", "x": "1"})",
                        "Configuration item missing. Items are: set_time, set_speed, set_acc, "
                        "set_temp"},
        BadSettingsCase{"not_json", "{", "Given file ("},
        BadSettingsCase{"missing_file", std::nullopt, "No config file at given path: "}),
    [](const auto& row) { return row.param.name; });

// Unlike a missing file, an empty name is no error. It is cleared after PanelApp is built, since
// the constructor sets it, and before start_panel reads it.
TEST(model_init_test, empty_settings_file_name_uses_the_defaults_without_a_warning) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument({.clock = clock});
  test::PanelApp panel({.com_port = instrument.path(), .clock = clock});
  panel.app.arguments.cfg_file_name.clear();
  start_panel(panel.app);
  EXPECT_EQ(panel.app.model->zelvodevice_conf.set_speed, "0500");
  EXPECT_EQ(splash_content(panel.app).find("Config file error"), std::string::npos);
}

// start_may_fail lets the dialog return, so the exit status 0 comes from the start itself;
// otherwise the test dialog would end the process with kStartFailedStatus. The port lies in a
// fresh temporary folder and so cannot exist.
TEST(model_init_death_test, no_instrument_shows_the_connection_error_and_ends_with_status_0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child needs an X connection of its own
  test::TempDir nowhere;
  test::PanelApp panel(
      {.com_port = (nowhere.path() / "no-such-port").string(), .start_may_fail = true});
  EXPECT_EXIT(start_panel(panel.app), ::testing::ExitedWithCode(0),
              "DIALOG\\[\\*{44}\n\nConnection error  - No Module found\n\n\\*{44}\\]");
}

// Tests the helper PanelApp: the same failing start, but without start_may_fail, must end with
// kStartFailedStatus so that it cannot look like a normal exit.
TEST(model_init_death_test, a_start_that_fails_where_no_test_expects_it_fails_the_test_process) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child needs an X connection of its own
  test::TempDir nowhere;
  test::PanelApp panel({.com_port = (nowhere.path() / "no-such-port").string()});
  EXPECT_EXIT(start_panel(panel.app), ::testing::ExitedWithCode(test::kStartFailedStatus),
              "The panel's start failed");
}

TEST(model_init_death_test, missing_picture_folder_ends_with_its_dialog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child needs an X connection of its own
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument({.clock = clock});
  test::TempDir empty_cwd;
  test::PanelApp panel({.com_port = instrument.path(), .clock = clock, .start_may_fail = true});
  // Changed only after the constructor has set up the window with the repository's pictures. With
  // an empty folder and no program path, find_picture_folder falls back to an "images" folder that
  // does not exist.
  panel.app.path_to_cwd_abs = empty_cwd.path();
  panel.app.path_to_images_abs = panel::find_picture_folder(empty_cwd.path(), "");
  EXPECT_EXIT(start_panel(panel.app), ::testing::ExitedWithCode(0),
              "DIALOG\\[Path to images not found. Exit program.\\]");
}

}  // namespace
}  // namespace zelvo::panel
