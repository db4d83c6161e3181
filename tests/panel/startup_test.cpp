// The panel started against the simulator in a real Tk window at each size: title, pixel size,
// splash gone, status shown, device labels filled; closing writes the settings file and ends the
// program with status 0; a callback that throws writes it too and ends the program with its
// message and status 1.
#include "panel/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "panel/update_model.hpp"
#include "panel_app.hpp"
#include "settings_shared_with_child.hpp"
#include "simulated_instrument.hpp"

namespace zelvo::panel {
namespace {

// Asks Tk for the option instead of reading the model, so a check sees what the widget really
// shows. The name is given without its leading dot, which is added here, and so has to be that of
// a direct child of the main window.
std::string widget_option(toolkit::TkApp& root, const std::string& widget,
                          const std::string& option) {
  return root.call({"." + widget, "cget", option});
}

// The window's expected size in pixels for one size setting, written as width, "x", height. Sizes
// 1 and 2 are 1.5 and 3 times size 0: 706 x 1.5 = 1059 and 156 x 3 = 468.
struct SizeCase {
  int size;
  std::string geometry;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << "size " << c.size; }

class startup_test : public ::testing::TestWithParam<SizeCase> {};

// The simulator is declared before the panel, so it is destroyed after it, and the port stays
// present for as long as the panel lives.
TEST_P(startup_test, shows_the_panel_at_the_chosen_size) {
  test::SimulatedInstrument instrument;
  test::PanelApp panel({.com_port = instrument.path(), .size = GetParam().size});
  App& app = panel.app;
  start_panel(app);
  auto& root = *app.root;
  // Tk works out the geometry while it handles events; before that, winfo would report a width and
  // height of 1.
  root.update();

  EXPECT_EQ(root.call({"wm", "title", "."}), "Varon Control 0.8");
  EXPECT_EQ(root.call({"wm", "resizable", "."}), "0 0");
  EXPECT_EQ(root.call({"winfo", "width", "."}) + "x" + root.call({"winfo", "height", "."}),
            GetParam().geometry);
  EXPECT_EQ(root.call({".", "cget", "-background"}), "#ffffff");
  // Tk answers with an empty string for a widget that the placer does not manage, which shows that
  // the splash text has been taken off the window.
  EXPECT_EQ(root.call({"place", "info", app.splash_text}), "");
  EXPECT_EQ(root.call({"bind", "all", "<Control-Right>"}).empty(), false);

  EXPECT_EQ(app.model->zelvodevice_status_gui.load(), "IDLE");
  EXPECT_EQ(widget_option(root, "but_zelvodevice_label_sn", "-text"), "S/N 412");
  EXPECT_EQ(widget_option(root, "but_zelvodevice_label_type", "-text"), "Orbital\nShaker TC ELM");
  EXPECT_EQ(widget_option(root, "but_set_label_time", "-text"), "00:01:00");
  EXPECT_EQ(widget_option(root, "but_set_label_temp", "-text"), " 30.0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, startup_test,
                         ::testing::Values(SizeCase{0, "706x156"}, SizeCase{1, "1059x234"},
                                           SizeCase{2, "2118x468"}),
                         [](const auto& row) { return "size_" + std::to_string(row.param.size); });

// Written in another form than the panel writes, so that finding the expected text proves the file
// was written anew and not just left as it was.
constexpr std::string_view kCloseTestSettings =
    R"({"set_time": "90", "set_speed": "250", "set_acc": "3", "set_temp": "-5.5"})";
// Keys come out sorted and indented by four spaces, with no newline at the end. The acceleration
// is padded to two digits and the temperature to five characters with the sign first, so "3"
// becomes "03" and "-5.5" becomes "-05.5".
constexpr std::string_view kWrittenCloseTestSettings =
    "{\n    \"set_acc\": \"03\",\n    \"set_speed\": \"250\",\n"
    "    \"set_temp\": \"-05.5\",\n    \"set_time\": \"90\"\n}";

// A file that cannot be opened gives an empty string, so a missing settings file shows up as a
// failed comparison.
std::string file_content(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST(startup_close_test, close_request_writes_the_settings_file_and_ends_with_status_0) {
  test::SimulatedInstrument instrument;
  test::PanelApp panel(
      {.com_port = instrument.path(), .settings = std::string(kCloseTestSettings)});
  start_panel(panel.app);
  auto& root = *panel.app.root;
  // Without a command argument, wm protocol returns the handler that is registered. Calling it
  // does what Tk does when the window manager asks the window to close.
  const std::string close_handler = root.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
  ASSERT_FALSE(close_handler.empty());
  // The forked child shares the parent's X connection, so it closes without talking to X.
  EXPECT_EXIT(root.call({close_handler}), ::testing::ExitedWithCode(0), "");
  // What the child changes in memory is lost to this process, but it inherited the same file name,
  // so its result can be read from disk here.
  EXPECT_EQ(file_content(panel.app.arguments.cfg_file_name), kWrittenCloseTestSettings);
}

// A callback of the running panel that throws, as Tk calls it: from a binding or from a timer.
struct FaultCase {
  std::string name;
  // Has to leave the fault for Tk to call later. If it called the fault itself, the exception
  // would never pass through Tk's dispatch, which is what is tested.
  std::function<void(toolkit::TkApp&, std::function<void()>)> arm;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class startup_fault_test : public ::testing::TestWithParam<FaultCase> {};

TEST_P(startup_fault_test, a_throwing_callback_writes_the_settings_and_ends_with_its_message) {
  test::SimulatedInstrument instrument;
  test::PanelApp panel(
      {.com_port = instrument.path(), .settings = std::string(kCloseTestSettings)});
  // Needs the panel's file name, so it follows the panel, and has to come before EXPECT_EXIT,
  // which reads the death test style. The child runs this test from its start and gets the
  // parent's file name at this point.
  const test::SettingsFileSharedWithChild shared(panel.app);
  start_panel(panel.app);
  auto& root = *panel.app.root;
  // Only the child runs this block. The fault should end the process inside one of the updates;
  // after 100 rounds of 10 ms, about a second, the block finishes and the test fails because the
  // program did not exit.
  EXPECT_EXIT(
      {
        GetParam().arm(root, [] { throw std::runtime_error("the handler broke"); });
        for (int i = 0; i < 100; ++i) {
          root.update();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      },
      ::testing::ExitedWithCode(1), "VaronControl: the handler broke");
  EXPECT_EQ(file_content(panel.app.arguments.cfg_file_name), kWrittenCloseTestSettings);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, startup_fault_test,
    ::testing::Values(
        FaultCase{"binding",
                  [](toolkit::TkApp& root, std::function<void()> fault) {
                    root.bind(".", "<<test_fault>>",
                              toolkit::Callback([fault](const toolkit::TkEvent&) { fault(); }));
                    // Queued at the tail, the event is handled by a later update. Without -when it
                    // would be handled inside this call, and the error would not arise in the
                    // event loop.
                    root.call({"event", "generate", ".", "<<test_fault>>", "-when", "tail"});
                  }},
        FaultCase{"timer",
                  [](toolkit::TkApp& root, std::function<void()> fault) {
                    root.after(std::chrono::milliseconds(0), fault);
                  }}),
    [](const auto& row) { return row.param.name; });

// Both messages are queued before the one update. The status ends as "RUN" only if the second is
// handled last, and the other two keep their values only if the first still has its own payload
// and the empty fields of the second change nothing.
TEST(startup_queue_test, queued_notifications_are_handled_in_order_with_their_own_payload) {
  test::SimulatedInstrument instrument;
  test::PanelApp panel({.com_port = instrument.path()});
  App& app = panel.app;
  start_panel(app);
  forward_bus_message(
      app, kernel::StatusMessage{
               .zelvodevice_status = "EXEC", .elm_status = "ELM_OPEN", .temp_status = "TEMP_ON"});
  forward_bus_message(
      app, kernel::StatusMessage{.zelvodevice_status = "RUN", .elm_status = "", .temp_status = ""});
  app.root->update();
  EXPECT_EQ(app.model->zelvodevice_status_gui.load(), "RUN");
  EXPECT_EQ(app.model->elm_status_gui, "ELM_OPEN");
  EXPECT_EQ(app.model->temp_status_gui, "TEMP_ON");
  EXPECT_TRUE(toolkit::has_status(app.model->gui.widgets.at("but_process").status, "FREEZE"));
}

}  // namespace
}  // namespace zelvo::panel
