// Runs of every mode against the simulator, started and stopped by clicks: the commands the
// instrument receives, the status shown, the live values, the end of a run, faults, and closing
// the program during a run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "kernel/record/record_reader.hpp"
#include "panel/run_control.hpp"
#include "panel_session.hpp"
#include "scoped_environment.hpp"
#include "settings_shared_with_child.hpp"
#include "temp_dir.hpp"

namespace zelvo::panel {
namespace {

using std::chrono::milliseconds;
using test::PanelSession;
using Commands = std::vector<std::string>;

// Settings file text in which only the run time, in seconds, varies. The time is pasted in without
// escaping, so it must be plain digits. The fixed values show up in the commands as speed 0500,
// acceleration 01 and temperature 300.
std::string settings(std::string_view time) {
  return R"({"set_time": ")" + std::string(time) +
         R"(", "set_speed": "500", "set_acc": "1", "set_temp": "30"})";
}

// A fresh session has shaking and heating both switched on. A test clicks but_toggle_heat to get a
// shaking run, but_toggle_shake to get a heating run, and neither for both.
class run_test : public ::testing::Test {
 protected:
  // The transcript is cleared once the panel has started, so actions() lists only the commands
  // that the test itself causes. The default time "0" gives a run without a limit.
  explicit run_test(std::string_view time = "0") : session_({.settings = settings(time)}) {
    session_.simulator().clear_transcript();
  }

  // EXEC and the "-" are checked before the event loop runs again, so the click's own handler must
  // have set them; RUN comes later from the worker. A failed ASSERT here leaves this helper only,
  // not the test that called it.
  void start_run() {
    session_.click("but_process");
    EXPECT_TRUE(session_.has("but_process", "EXEC"));
    EXPECT_EQ(session_.option("lbl_run_info_time", "-text"), "-");
    ASSERT_TRUE(wait_for_status("RUN"));
  }
  // Worker results arrive through the event loop, so waiting means running it; the answer is false
  // when the status has not come within pump_until's default timeout.
  bool wait_for_status(std::string_view status) {
    return session_.pump_until([&] { return session_.shown_status() == status; });
  }
  // Compares the text in the model; tests that care about the real Tk widget ask option() instead.
  bool wait_for_text(const std::string& widget, std::string_view text) {
    return session_.pump_until([&] { return session_.text(widget) == text; });
  }
  bool wait_for_message() {
    return session_.pump_until([&] { return !session_.text("lbl_device_status_msg").empty(); });
  }

  PanelSession session_;
};

// Eight seconds leave time to see live values before the run ends.
class timed_run_test : public run_test {
 protected:
  timed_run_test() : run_test("8") {}
};

// Nobody clicks stop: the instrument ends the run from the time in shakeOnWithRuntime8, so the
// command list must hold no shakeOff.
TEST_F(timed_run_test, a_timed_shaking_run_ends_by_itself_and_selects_the_time_again) {
  session_.click("but_toggle_heat");
  start_run();
  ASSERT_TRUE(session_.pump_until([&] { return session_.text("lbl_run_info_speed") != "-"; }));
  EXPECT_NE(session_.option("lbl_run_info_speed", "-text"), "-");
  // The exact second depends on timing, so the prefix accepts each value from 00:00:00 to
  // 00:00:09.
  EXPECT_TRUE(session_.text("lbl_run_info_time").starts_with("00:00:0"))
      << session_.text("lbl_run_info_time");
  // No set value is selected during the run; the selection returns to the time and its digit 0
  // once the panel is IDLE.
  EXPECT_EQ(session_.holder("SELECTED_SET"), "");
  ASSERT_TRUE(wait_for_status("IDLE"));
  EXPECT_EQ(session_.holder("SELECTED_SET"), "g_but_set_time");
  EXPECT_EQ(session_.holder("SELECTED_DIGIT"), "g_but_digit_0");
  EXPECT_EQ(session_.actions(),
            (Commands{"setShakeTargetSpeed0500", "setShakeAcceleration01", "shakeOnWithRuntime8"}));
}

TEST(run_record_test, a_panel_run_is_recorded_with_its_front_end_and_set_values) {
  const test::TempDir dir;
  const std::string records = (dir.path() / "runs.sqlite").string();
  // Set before the session is built and kept until after it has ended, since the records are
  // written only then. The inner block ends the session before the reader opens the file.
  const test::ScopedEnvironment environment("ZELVO_RUNS_DB", records);
  {
    PanelSession session({.settings = settings("4")});
    session.click("but_toggle_heat");
    session.click("but_process");
    ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "RUN"; }));
    ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "IDLE"; }));
  }  // the panel's end writes its records
  const auto runs = kernel::RecordReader(records).read({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].front_end, "panel");
  // The run came to its end by its own time, without a stop click.
  EXPECT_EQ(runs[0].end.how, "finished");
  EXPECT_EQ(runs[0].set.speed, 500);
  EXPECT_EQ(runs[0].set.acceleration, 1);
  EXPECT_EQ(runs[0].set.duration, 4);
  EXPECT_FALSE(runs[0].set.temperature_control);
  EXPECT_FALSE(runs[0].samples.empty());
}

// The heating commands carry no run time, so the panel has to count the eight seconds and send
// tempOff itself.
TEST_F(timed_run_test, a_timed_heating_run_counts_down_and_is_stopped_by_the_panel) {
  session_.click("but_toggle_shake");
  start_run();
  // Waits for the complete list, so a wrong or additional command also makes this fail, after the
  // timeout.
  ASSERT_TRUE(session_.pump_until([&] {
    return session_.actions() == Commands{"setTempTarget300", "tempOn", "tempOff"};
  }));
  EXPECT_EQ(session_.text("lbl_run_info_time"), "00:00:00");
  ASSERT_TRUE(wait_for_status("IDLE"));
  EXPECT_EQ(session_.app().model->temp_status_gui, "TEMP_OFF");
  // The real widget keeps the final time after the run instead of going back to "-".
  EXPECT_EQ(session_.option("lbl_run_info_time", "-text"), "00:00:00");
}

// Heating is set and switched on first, and the command that carries the run time comes last.
TEST_F(timed_run_test, a_timed_run_of_both_sends_every_setting_first) {
  start_run();
  EXPECT_EQ(session_.actions(), (Commands{"setTempTarget300", "tempOn", "setShakeTargetSpeed0500",
                                          "setShakeAcceleration01", "shakeOnWithRuntime8"}));
  ASSERT_TRUE(session_.pump_until([&] { return session_.text("lbl_run_info_temp") != "-"; }));
  // The instrument takes tenths without a point, as in setTempTarget300, while the live value is
  // shown with one.
  EXPECT_NE(session_.option("lbl_run_info_temp", "-text").find('.'), std::string::npos);
}

TEST_F(run_test, an_untimed_run_counts_up_until_the_stop_click) {
  session_.click("but_toggle_heat");
  start_run();
  ASSERT_TRUE(wait_for_text("lbl_run_info_time", "00:00:02"));
  session_.click("but_process");
  // Read directly after the click, with no event loop in between: the click handler itself must
  // leave RUN, before the worker has sent shakeOff.
  EXPECT_EQ(session_.shown_status(), "EXEC");
  ASSERT_TRUE(wait_for_status("IDLE"));
  EXPECT_EQ(session_.actions(),
            (Commands{"setShakeTargetSpeed0500", "setShakeAcceleration01", "shakeOn", "shakeOff"}));
  // Live values still queued from the stopped run change nothing any more.
  const std::string shown = session_.text("lbl_run_info_time");
  // Plays a live value that was still queued when the run stopped. update_process is called
  // directly, so the message is handled before the label is compared.
  session_.app().comm_queue.push({.update_object = "running_status_information",
                                  .payload = kernel::RunningMessage{.run_time = 99}});
  update_process(session_.app());
  EXPECT_EQ(session_.text("lbl_run_info_time"), shown);
}

TEST_F(run_test, a_device_error_during_a_run_leaves_only_reset_usable) {
  session_.click("but_toggle_heat");
  start_run();
  session_.simulator().send_error_message(305);
  ASSERT_TRUE(wait_for_status("ERROR"));
  ASSERT_TRUE(wait_for_message());
  for (const auto* widget : {"but_process", "but_toggle_shake", "but_count_up", "but_elm"}) {
    EXPECT_TRUE(session_.has(widget, "ERROR")) << widget;
  }
  EXPECT_TRUE(session_.has("but_reset", "IDLE"));
  EXPECT_EQ(session_.holder("SELECTED_SET"), "");

  session_.key("Up");  // nothing is selected: the key flashes the button and changes nothing
  EXPECT_EQ(session_.set_values().set_speed, "0500");

  // The reset takes two presses, so a single click would leave the panel in ERROR.
  session_.click("but_reset");
  session_.click("but_reset");
  ASSERT_TRUE(wait_for_status("IDLE"));
  EXPECT_EQ(session_.holder("SELECTED_SET"), "g_but_set_time");
}

// The fault is set before the start, and start_run() is not used because the test waits for the
// warning and not for RUN.
TEST_F(run_test, a_speed_not_reached_is_shown_as_a_warning) {
  session_.simulator().set_mechanical_faults({.motor_stalls = true});
  session_.click("but_toggle_heat");
  session_.click("but_process");
  ASSERT_TRUE(wait_for_message());
  EXPECT_TRUE(session_.text("lbl_device_status_msg").starts_with("502 | "))
      << session_.text("lbl_device_status_msg");
}

TEST_F(run_test, a_pulled_cable_shows_an_error_and_the_panel_goes_on) {
  session_.click("but_toggle_heat");
  start_run();
  session_.simulator().pull_cable();
  ASSERT_TRUE(wait_for_message());
  ASSERT_TRUE(wait_for_status("ERROR"));
  // A pause follows this click so that a start it had wrongly set off would have time to show in
  // the status.
  session_.click("but_process");  // the start group takes no clicks in "ERROR"
  session_.pump_for(milliseconds(200));
  EXPECT_EQ(session_.shown_status(), "ERROR");
}

// The fault is a plain function pointer, so the lambdas in the table cannot capture anything. The
// cause is compared as a prefix: "setTemp" also matches the longer command name.
struct FailedStartCase {
  const char* name;
  void (*fault)(sim::Simulator&);
  const char* cause;  // the beginning of the first failure's message
};

// The start sequence ends at the command that failed; the status line keeps that first cause
// rather than the refusals of the commands after it.
TEST(failed_start_test, the_sequence_stops_at_the_first_failure_and_shows_its_cause) {
  const FailedStartCase cases[] = {
      {"instrument silent", [](sim::Simulator& s) { s.go_silent(std::nullopt); },
       "No return value | setTempTarget300"},
      {"cable pulled while idle", [](sim::Simulator& s) { s.pull_cable(); },
       "Serial exception while resetting buffers | setTemp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a session of its own, because the fault leaves the line unusable for the
    // next one.
    PanelSession session({.settings = settings("0")});
    session.simulator().clear_transcript();
    c.fault(session.simulator());
    session.click("but_process");
    ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "ERROR"; }));
    // Once the workers have ended, no further failure can be queued; the pause then lets the event
    // loop deliver those already waiting, which could otherwise replace the first cause after the
    // check.
    session.app().workers.join_all();
    session.pump_for(milliseconds(200));
    const std::string message = session.text("lbl_device_status_msg");
    EXPECT_TRUE(message.starts_with(c.cause)) << message;
    EXPECT_EQ(message.find("not allowed"), std::string::npos) << message;
    // The silent instrument may still receive the first command, and the pulled cable may let none
    // through; a second one would mean that the sequence had gone on.
    EXPECT_LE(session.actions().size(), 1u);
  }
}

// Puts the texts straight into the queue, so no fault is needed. The long one must be cut and end
// in "...", the short one must appear unchanged and replace it completely.
TEST_F(run_test, a_long_message_shows_its_beginning) {
  const std::string message = "Serial exception while reading or writing buffer | " +
                              std::string(200, 'x') + " | setShakeTargetSpeed0500";
  session_.app().comm_queue.push(
      {.update_object = "cmd_raised_error", .payload = StatusLineText{message}});
  update_process(session_.app());
  const std::string shown = session_.option("lbl_device_status_msg", "-text");
  EXPECT_TRUE(shown.starts_with("Serial exception while reading")) << shown;
  EXPECT_TRUE(shown.ends_with("...")) << shown;
  const std::string short_message = "501 | Speed not attained";
  session_.app().comm_queue.push(
      {.update_object = "cmd_raised_error", .payload = StatusLineText{short_message}});
  update_process(session_.app());
  EXPECT_EQ(session_.option("lbl_device_status_msg", "-text"), short_message);
}

// A line lost for good (cable pulled) is opened again by the double-press reset once the
// instrument is back on the same port, and the panel returns to IDLE without a restart.
TEST(reconnect_test, the_reset_reopens_a_replugged_line) {
  PanelSession session({.settings = settings("0"), .through_link = true});
  // Two clicks make one reset, and join_all waits for its worker. The result is still queued then,
  // so callers must run the event loop before they look at the status.
  const auto reset = [&] {
    session.click("but_reset");
    session.click("but_reset");
    session.app().workers.join_all();
  };
  session.simulator().pull_cable();
  session.click("but_process");
  ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "ERROR"; }));

  reset();  // still unplugged: the reset fails and says why
  ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "ERROR"; }));
  session.pump_for(milliseconds(200));
  // The failed start had already led to ERROR, so the status alone proves nothing here; the ending
  // shows that this message comes from the reset.
  EXPECT_TRUE(session.text("lbl_device_status_msg").ends_with(" | resetDevice"))
      << session.text("lbl_device_status_msg");

  session.replug();
  reset();
  ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "IDLE"; }));
  // replug() has put a new simulator in place, so this transcript starts empty, and finding both
  // commands in it shows that the reopened line leads to the new instrument.
  const auto received = session.simulator().received_commands();
  EXPECT_NE(std::find(received.begin(), received.end(), "getSerial"), received.end());
  EXPECT_NE(std::find(received.begin(), received.end(), "resetDevice"), received.end());
  EXPECT_EQ(session.holder("SELECTED_SET"), "g_but_set_time");

  // An IDLE status could be shown without a working line; reaching RUN needs the instrument to
  // answer.
  session.click("but_toggle_heat");
  session.click("but_process");
  ASSERT_TRUE(session.pump_until([&] { return session.shown_status() == "RUN"; }));
}

// No run is started: the clamp button alone must bring the instrument's error into the status
// line.
TEST_F(run_test, a_clamp_error_outside_a_run_is_shown_in_the_status_line) {
  session_.simulator().set_mechanical_faults({.clamp_sticks = true});
  session_.click("but_elm");
  ASSERT_TRUE(wait_for_message());
  EXPECT_FALSE(session_.text("lbl_device_status_msg").empty());
}

// A job for the worker that throws, and the complete text the status line must then show.
struct FailingJob {
  std::function<void()> fault;
  std::string message;  // shown in the status line
};

TEST_F(run_test, a_worker_job_that_throws_shows_its_message_and_the_panel_goes_on) {
  // The three rows cover a standard exception, a system error, whose expected text is taken from
  // what() because its wording depends on the platform, and a thrown int, which has no message and
  // so needs the fixed text.
  const FailingJob jobs[] = {
      {[] { throw std::runtime_error("worker fault"); }, "worker fault"},
      {[] { throw std::system_error(EIO, std::generic_category(), "line"); },
       std::system_error(EIO, std::generic_category(), "line").what()},
      {[] { throw 42; }, "unknown error"},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.message);
    // The lambda holds the job by reference; join_all at the end of the round makes sure the
    // worker is done with it.
    start_device_work(session_.app(), [&job](const DeviceWork&) { job.fault(); });
    ASSERT_TRUE(wait_for_text("lbl_device_status_msg", job.message));
    session_.app().workers.join_all();
  }
  // A normal run afterwards shows that the thrown jobs have not blocked the workers.
  session_.click("but_toggle_heat");
  start_run();
}

// EXPECT_EXIT closes the panel in a child process, so this one lives on and can read the settings
// file that the child wrote.
TEST_F(run_test, closing_during_a_run_writes_the_settings_and_ends_with_status_0) {
  session_.click("but_toggle_heat");
  start_run();
  const test::SettingsFileSharedWithChild shared(session_.app());
  EXPECT_EXIT(update_model(session_.app(), "close_app"), ::testing::ExitedWithCode(0), "");
  std::ifstream file(session_.app().arguments.cfg_file_name);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_NE(content.str().find("\"set_time\": \"0\""), std::string::npos) << content.str();
  EXPECT_EQ(session_.actions(),
            (Commands{"setShakeTargetSpeed0500", "setShakeAcceleration01", "shakeOn"}));
}

// The file gets a time of "120" while the session holds "0", so an overwritten file would differ.
// It is made read-only after that, and closing must still end with status 0.
TEST_F(run_test, closing_with_a_read_only_settings_file_keeps_it_and_says_so) {
  const std::string file = session_.app().arguments.cfg_file_name;
  std::ofstream(file) << settings("120");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  const test::SettingsFileSharedWithChild shared(session_.app());
  EXPECT_EXIT(update_model(session_.app(), "close_app"), ::testing::ExitedWithCode(0),
              "Error writing config file\\. .*varoncontrol\\.cfg: Permission denied");
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), settings("120"));
}

}  // namespace
}  // namespace zelvo::panel
