// The run records against the simulator and real SQLite files: runs through the facade and
// command by command are recorded with their origin, set values, end and samples; a database that
// cannot be used costs one warning and no run; runs of programs that died read unknown; two
// writers share one file; and the records' time texts and text that is not UTF-8.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device_fixture.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/record/record_reader.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/record/sqlite.hpp"
#include "kernel/record/utf8_text.hpp"
#include "kernel/run/run_controller.hpp"
#include "kernel/shaker_test_hook.hpp"
#include "kernel/uuid.hpp"
#include "scoped_environment.hpp"
#include "temp_dir.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kernel::RecordReader;
using kernel::RunRecord;

// Makes runs through the Shaker facade, a panel-like device or a bare RunRecorder, then opens the
// SQLite file with a new RecordReader and compares what was stored. The order matters: records are
// read after the writer's block has ended, or after close() has returned. Some tests change the
// file by SQL in between, to imitate a program that died or an older schema. The last two need no
// database and check the time and UTF-8 helpers with tables. The scale below is shared by all
// simulated instruments of these tests.
const double record_scale = test::time_scale(2.5);

// Fails the test when a writer gave records up; a delay under load is no fault.
void refuse_loss(const RecordsNotice& notice) {
  // Other states of health pass without a word, so a writer that is merely late does not fail the
  // test.
  if (notice.health == RecordsHealth::incomplete) ADD_FAILURE() << notice.message;
}

// Opens the database anew for each call, so it sees what is in the file and nothing a writer still
// holds. A missing record throws with its id, which tells more than reading an empty optional
// would.
RunRecord record_of(const fs::path& database, const std::string& id) {
  RecordReader reader(database.string());
  auto run = reader.find(id);
  if (!run) throw std::runtime_error("no record " + id);
  return *run;
}

// Keeps what is asked for (run) apart from what the record must hold (set): a duration of 4s, for
// example, is expected as the number 4.
struct FacadeRow {
  const char* name;
  RunOptions run;
  bool cancel;  // ends the untimed run by cancel() instead of stop()
  std::string end;
  kernel::SetValues set;
};

// googletest finds this overload by the type of its argument and prints the row's name; without it
// a failing row would be shown as raw bytes.
void PrintTo(const FacadeRow& row, std::ostream* out) { *out << row.name; }

class run_record_facade_test : public ::testing::TestWithParam<FacadeRow> {};

TEST_P(run_record_facade_test, a_run_is_recorded_with_its_origin_values_end_and_samples) {
  const FacadeRow& row = GetParam();
  test::TempDir dir;
  // The folder records does not exist yet, so recording has to create it along with the file.
  const fs::path database = dir.path() / "records" / "runs.sqlite";
  // Set before the Shaker connects, because connect is given no records file here and the path has
  // to come from the environment.
  test::ScopedEnvironment records("ZELVO_RUNS_DB", database.string());
  std::string id;
  std::string port;
  {
    // The simulator and the Shaker share one clock, so the sleep below advances the run on both
    // sides.
    const auto clock = test::driven_clock();
    test::SimulatedInstrument instrument(test::scaled({.clock = clock}, record_scale));
    port = instrument.path();
    Shaker shaker;
    detail::ShakerAccess::use_clock(shaker, clock);
    shaker.connect({.port = instrument.path(), .front_end = "sila"});
    zelvo::Run run = shaker.start(row.run);
    id = run.record_id();
    ASSERT_TRUE(kernel::is_uuid(id)) << id;
    // A run without a duration does not end by itself. Three seconds on the driven clock give it
    // samples before it is stopped or cancelled; a timed row just runs out.
    if (!row.run.duration) {
      clock->sleep_for(3);
      row.cancel ? shaker.cancel() : shaker.stop();
    }
    // An empty result means that the run had not ended within 20 s; reading its record would then
    // make no sense.
    ASSERT_TRUE(run.wait_for(20s).has_value());
    // The Shaker's end writes what its runs reported.
  }
  const RunRecord record = record_of(database, id);
  EXPECT_EQ(record.id, id);
  EXPECT_EQ(record.front_end, "sila");
  EXPECT_EQ(record.caller, row.run.caller);
  // User and host differ from machine to machine, so they are compared with what the same helpers
  // return in this process.
  EXPECT_EQ(record.user, kernel::login_name());
  EXPECT_EQ(record.host, kernel::host_name());
  EXPECT_EQ(record.serial_number, "412");
  EXPECT_EQ(record.version, "2.4.1") << "the simulator's version, read while connecting";
  EXPECT_EQ(record.instrument_type, "Orbital Shaker TC ELM");
  EXPECT_EQ(record.port, port);
  EXPECT_EQ(record.end.how, row.end);
  EXPECT_EQ(record.set.speed, row.set.speed);
  EXPECT_EQ(record.set.acceleration, row.set.acceleration);
  EXPECT_EQ(record.set.duration, row.set.duration);
  EXPECT_EQ(record.set.temperature, row.set.temperature);
  EXPECT_EQ(record.set.temperature_control, row.set.temperature_control);
  ASSERT_TRUE(record.ended_ms.has_value());
  // The bound fits all rows: the timed run lasts 4 s, and the untimed ones are ended after 3 s.
  EXPECT_GE(*record.ended_ms, record.started_ms + 3000) << "a run of at least 3 s";
  // Two samples are the least that the comparison of first and last time at the end needs.
  ASSERT_GE(record.samples.size(), 2U);
  for (const auto& sample : record.samples) {
    // A sample holds just the values that belong to its run. Heating alone gives temperatures
    // only, and the remaining time needs both a duration and a speed, so the cancelled run has
    // speed and temperature but no remaining time.
    EXPECT_EQ(sample.speed.has_value(), row.run.speed.has_value());
    EXPECT_EQ(sample.temperature.has_value(), row.run.temperature.has_value());
    EXPECT_EQ(sample.remaining.has_value(), row.run.duration && row.run.speed);
    // Sample times are offsets from the start of the run, so they are added to started_ms before
    // they are compared with the end.
    EXPECT_LE(record.started_ms + sample.t_ms, *record.ended_ms);
  }
  EXPECT_LT(record.samples.front().t_ms, record.samples.back().t_ms);
}

// The rows cover the three ends finished, stopped and cancelled, with shaking alone, heating alone
// and both. The target of -5.0 shows that a negative temperature keeps its sign. The function at
// the end turns the row names into test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Runs, run_record_facade_test,
    ::testing::Values(
        FacadeRow{"timed_shaking",
                  {.duration = 4s, .speed = 500, .acceleration = 1, .caller = "10.0.0.7:5555"},
                  false,
                  "finished",
                  {.speed = 500, .acceleration = 1, .duration = 4}},
        FacadeRow{"heating_stopped",
                  {.temperature = 37.5},
                  false,
                  "stopped",
                  {.temperature = 37.5, .temperature_control = true}},
        FacadeRow{
            "shaking_cancelled",
            {.speed = 800, .acceleration = 2, .temperature = -5.0},
            true,
            "cancelled",
            {.speed = 800, .acceleration = 2, .temperature = -5.0, .temperature_control = true}}),
    [](const ::testing::TestParamInfo<FacadeRow>& row) { return std::string(row.param.name); });

// A device as the panel makes it, connected to a simulator, logging into `dir`/log.
struct PanelDevice {
  // The device is connected when the constructor returns. The clock goes to the simulator as well
  // as to the device, so both count the same seconds.
  PanelDevice(const std::string& database, bool log)
      : instrument(test::scaled({.clock = clock}, record_scale)),
        owned(kernel::detail::DeviceAccess::make({.port_name = instrument.path(),
                                                  .create_log_file = log,
                                                  .front_end = "panel",
                                                  .runs_database = database},
                                                 clock)) {
    owned->connect();
  }
  /// A timed run sent command by command, as the panel's run control sends it.
  void timed_run() {
    // Speed and acceleration are set before the start command. The numbers are padded with zeros
    // in the command, and the record is expected to hold them as plain 600 and 3.
    owned->exec_cmd("setShakeTargetSpeed0600", {.publish = false});
    owned->exec_cmd("setShakeAcceleration03", {.publish = false});
    // Blocking, so the run is over when this returns and the callers can flush the records
    // straight away.
    owned->exec_cmd("shakeOnWithRuntime3", {.check_running_speed = true, .blocking = true});
  }
  // Members are initialised in the order of declaration: the instrument needs the clock, and the
  // device needs the instrument's path. Another order would use a member before it exists.
  // Destruction goes the other way, so the device goes before its line.
  const std::shared_ptr<support::VirtualClock> clock = test::driven_clock();
  test::SimulatedInstrument instrument;
  std::unique_ptr<kernel::ZelvoDevice> owned;
};

TEST(run_record_test, a_run_sent_command_by_command_is_recorded_as_the_panel_s) {
  test::TempDir dir;
  const fs::path database = dir.path() / "runs.sqlite";
  std::string id;
  {
    PanelDevice panel(database.string(), false);
    kernel::RunController& runs = panel.owned->runs();
    std::string seen;
    // Commands sent one by one hand back no run object, so the record's id is taken from the end
    // event.
    const auto listener =
        runs.add_end_listener([&](const kernel::RunEnded& ended) { seen = ended.record_id; });
    panel.timed_run();
    // The listener refers to the local string seen, so it is removed before that string goes out
    // of scope.
    runs.remove_end_listener(listener);
    runs.flush_records();
    id = seen;
  }
  ASSERT_TRUE(kernel::is_uuid(id)) << id;
  const RunRecord record = record_of(database, id);
  EXPECT_EQ(record.front_end, "panel");
  EXPECT_EQ(record.caller, "");
  EXPECT_EQ(record.version, "") << "the panel's connect sends no version query";
  EXPECT_EQ(record.end.how, "finished");
  EXPECT_EQ(record.set.speed, 600);
  EXPECT_EQ(record.set.acceleration, 3);
  EXPECT_EQ(record.set.duration, 3);
  // No temperature command was sent, so the record must not claim that control was on.
  EXPECT_FALSE(record.set.temperature_control);
  ASSERT_FALSE(record.samples.empty());
  EXPECT_TRUE(record.samples.back().speed.has_value());
}

// Temperature control apart from runs is a run of its own: opened when control goes on, the same
// record for a new target, samples from the temperatures read anyway, and each way it ends.
TEST(run_record_test, a_closed_shaker_has_written_its_records) {
  // The Shaker is still alive, so its writer is not joined: close() must have waited for it.
  test::TempDir dir;
  const fs::path database = dir.path() / "runs.sqlite";
  test::ScopedEnvironment records("ZELVO_RUNS_DB", database.string());
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument(test::scaled({.clock = clock}, record_scale));
  Shaker shaker;
  detail::ShakerAccess::use_clock(shaker, clock);
  shaker.connect({.port = instrument.path()});
  const std::string id = shaker.control_temperature(30.0);
  // Ends the record as stopped. Closing with control still on would leave the end unknown, as the
  // last row of the table in the temperature control test shows.
  shaker.switch_off_temperature();
  shaker.close();
  EXPECT_EQ(record_of(database, id).end.how, "stopped");
}

TEST(run_record_test, a_records_file_given_to_connect_wins_over_the_environment) {
  test::TempDir dir;
  const fs::path from_environment = dir.path() / "environment.sqlite";
  // This folder does not exist either, so a path given to connect must have its folder created as
  // well.
  const fs::path given = dir.path() / "instrument" / "runs.sqlite";
  test::ScopedEnvironment records("ZELVO_RUNS_DB", from_environment.string());
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument(test::scaled({.clock = clock}, record_scale));
  Shaker shaker;
  detail::ShakerAccess::use_clock(shaker, clock);
  shaker.connect({.port = instrument.path(), .records_file = given});
  const std::string id = shaker.control_temperature(30.0);
  shaker.switch_off_temperature();
  shaker.close();
  EXPECT_EQ(record_of(given, id).end.how, "stopped");
  // The file must not even be created: the given path replaces the one from the environment and is
  // not a second place to write to.
  EXPECT_FALSE(fs::exists(from_environment));
}

TEST(run_record_test, temperature_control_apart_from_runs_is_a_recorded_run_of_its_own) {
  struct Row {
    const char* name;
    std::function<void(Shaker&, test::SimulatedInstrument&)> end;
    std::string how;
    std::string code;  // the beginning of the error code of a failed end
  };
  // Each row ends the same temperature record in its own way, after a shaking run beside it has
  // finished. The functions receive the Shaker and the simulator, since two of the ends need a
  // fault set in the simulator first.
  const Row rows[] = {
      {"switched off", [](Shaker& s, test::SimulatedInstrument&) { s.switch_off_temperature(); },
       "stopped", ""},
      {"switch-off refused",
       [](Shaker& s, test::SimulatedInstrument& i) {
         // Injected right before the switch-off, so that it is this command that is refused. The
         // caller gets the exception and the record gets the failed end.
         i.simulator().inject_reply_fault(sim::ReplyFault::refuse);
         EXPECT_THROW(s.switch_off_temperature(), Error);
       },
       "failed", "50004"},
      {"line lost",
       [](Shaker& s, test::SimulatedInstrument& i) {
         // The loss is noticed only when something is sent, so a temperature reading follows to
         // bring it out.
         i.simulator().pull_cable();
         EXPECT_THROW(s.temperature(), Error);
       },
       "failed", "5001"},
      {"closed", [](Shaker& s, test::SimulatedInstrument&) { s.close(); }, "unknown", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const fs::path database = dir.path() / "runs.sqlite";
    test::ScopedEnvironment records("ZELVO_RUNS_DB", database.string());
    std::string id;
    std::string run_id;
    {
      const auto clock = test::driven_clock();
      test::SimulatedInstrument instrument(test::scaled({.clock = clock}, record_scale));
      Shaker shaker;
      detail::ShakerAccess::use_clock(shaker, clock);
      shaker.connect({.port = instrument.path(), .front_end = "python"});
      // Drops the commands of the connect, so the comparison below can list the whole transcript
      // from here on.
      instrument.simulator().clear_transcript();
      // The caller is given with this first call only; the record must still show it after the
      // second call, which names none.
      id = shaker.control_temperature(30.0, "10.0.0.9:4321");
      ASSERT_TRUE(kernel::is_uuid(id)) << id;
      EXPECT_EQ(shaker.control_temperature(31.5), id) << "a new target keeps the record";
      ASSERT_TRUE(shaker.temperature().has_value());
      // Targets are sent in tenths of a degree: 30.0 becomes 300 and 31.5 becomes 315. tempOn
      // appears once, because the second call changes the target of a control that is already on.
      EXPECT_EQ(instrument.simulator().received_commands(),
                (std::vector<std::string>{"setTempTarget300", "tempOn", "setTempTarget315",
                                          "getTempActual"}))
          << "the record asks nothing of its own";
      // A run beside it: the monitor's readings are samples of both.
      const zelvo::Run run = shaker.start({.duration = 3s, .speed = 500, .acceleration = 1});
      run_id = run.record_id();
      // The shaking run must be over before the row ends the temperature control, or a fault meant
      // for the control could strike the run.
      ASSERT_TRUE(run.wait_for(20s).has_value());
      row.end(shaker, instrument);
    }
    EXPECT_NE(run_id, id);
    const RunRecord record = record_of(database, id);
    EXPECT_EQ(record.front_end, "python");
    EXPECT_EQ(record.caller, "10.0.0.9:4321");
    EXPECT_EQ(record.version, "2.4.1");
    EXPECT_EQ(record.set.temperature, 31.5) << "the last target";
    EXPECT_TRUE(record.set.temperature_control);
    EXPECT_FALSE(record.set.speed.has_value());
    EXPECT_FALSE(record.set.duration.has_value());
    EXPECT_EQ(record.end.how, row.how);
    EXPECT_TRUE(record.end.error_code.starts_with(row.code)) << record.end.error_code;
    // Every text starts with an empty one, so the prefix check alone would let an unexpected code
    // pass in the rows without one. This line demands an empty code exactly there.
    EXPECT_EQ(record.end.error_code.empty(), row.code.empty()) << record.end.error_code;
    ASSERT_TRUE(record.ended_ms.has_value());
    ASSERT_GE(record.samples.size(), 3U) << "one read apart from the run, the run's readings";
    // The shaking run had a speed and a remaining time, but those belong to its own record; here
    // they must be absent.
    for (const auto& sample : record.samples) {
      EXPECT_TRUE(sample.temperature.has_value());
      EXPECT_FALSE(sample.speed.has_value());
      EXPECT_FALSE(sample.remaining.has_value());
    }
    // The run beside it was started without a temperature. Its record therefore notes that control
    // was on, but no target of its own.
    const RunRecord beside = record_of(database, run_id);
    EXPECT_TRUE(beside.set.temperature_control);
    EXPECT_FALSE(beside.set.temperature.has_value());
  }
}

// Keeps the kernel log that a device with create_log_file makes (it becomes the process-wide
// log) inside a folder of the test's own.
class run_record_log_test : public ::testing::Test {
 protected:
  void SetUp() override { fs::current_path(dir_.path()); }
  void TearDown() override {
    // Replaces the logger that may still hold a file in the test's folder, before the working
    // directory goes back.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
    fs::current_path(previous_);
  }
  /// The lines of the kernel logs that hold `text`.
  std::vector<std::string> log_lines_with(std::string_view text) const {
    // Returns all matching lines, so a caller can count them. The log folder must exist, since
    // iterating over a missing directory throws.
    std::vector<std::string> found;
    for (const auto& file : fs::directory_iterator(dir_.path() / "log")) {
      std::ifstream in(file.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) found.push_back(line);
      }
    }
    return found;
  }
  test::TempDir dir_;
  // Initialised while the fixture is being constructed, so it holds the directory from before
  // SetUp changes it.
  fs::path previous_ = fs::current_path();
};

TEST_F(run_record_log_test, a_database_that_cannot_be_used_costs_one_warning_and_no_run) {
  struct Row {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // makes the bad path inside the folder
    bool needs_permissions;                         // root writes read-only files anyway
  };
  // Each row fails for one reason: the path is a directory, its parent is a plain file, the
  // content is no SQLite database, the schema number 99 is higher than the known one, or writing
  // is not permitted.
  const Row rows[] = {
      {"a directory",
       [](const fs::path& at) {
         fs::create_directory(at / "db");
         return at / "db";
       },
       false},
      {"below a file",
       [](const fs::path& at) {
         std::ofstream(at / "plain") << "text";
         return at / "plain" / "runs.sqlite";
       },
       false},
      {"not a database",
       [](const fs::path& at) {
         // The 4096 characters give the file some content without the header that an SQLite
         // database begins with.
         std::ofstream(at / "other.sqlite") << std::string(4096, 'x');
         return at / "other.sqlite";
       },
       false},
      {"a newer schema",
       [](const fs::path& at) {
         kernel::Database db((at / "newer.sqlite").string(), kernel::Database::Mode::read_write,
                             1000);
         db.execute("PRAGMA user_version = 99");
         return at / "newer.sqlite";
       },
       false},
      {"a read-only file",
       [](const fs::path& at) {
         // A proper records file is made first and then loses its write permission, so the
         // permission is the one thing wrong with it.
         kernel::open_records_for_writing((at / "ro.sqlite").string());
         ::chmod((at / "ro.sqlite").c_str(), 0444);
         return at / "ro.sqlite";
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The superuser is not held back by file modes, so the read-only row would prove nothing.
    if (row.needs_permissions && ::geteuid() == 0) continue;
    const fs::path bad = row.make(dir_.path());
    {
      PanelDevice panel(bad.string(), true);
      // The listener fills these two in order: the first end goes to first while that is still
      // none, the next one to second.
      RunEnd first = RunEnd::none;
      RunEnd second = RunEnd::none;
      const auto listener =
          panel.owned->runs().add_end_listener([&](const kernel::RunEnded& ended) {
            (first == RunEnd::none ? first : second) = ended.how;
          });
      panel.timed_run();
      // A second run on the same device shows that the warning comes once and not with each run.
      panel.timed_run();
      panel.owned->runs().flush_records();
      panel.owned->runs().remove_end_listener(listener);
      EXPECT_EQ(first, RunEnd::finished);
      EXPECT_EQ(second, RunEnd::finished);
    }
    // Counted after the device is gone, so nothing more can be added to the log by it.
    EXPECT_EQ(log_lines_with("Run records are not written").size(), 1U);
    // Detaches the log file and then removes its folder, so that the next row starts its count at
    // zero.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
    fs::remove_all(dir_.path() / "log");
  }
}

// A run begun by a recorder and left open, its owner then set to `owner`.
std::string open_run_owned_by(const fs::path& database, const std::string& owner) {
  const std::string id = kernel::make_uuid();
  {
    // The recorder leaves its block without end() being called, which stores the run as still
    // open. Its destructor has to write what was handed over.
    kernel::RunRecorder recorder(database.string(), [](const RecordsNotice&) {});
    recorder.begin({.id = id,
                    .front_end = "embed",
                    .host = kernel::host_name(),
                    .started_ms = kernel::now_utc_ms()});
    // The offset of 1500 ms is what the calling test later expects as the length of the run.
    recorder.sample(id, {.t_ms = 1500, .speed = 480, .remaining = 1});
  }
  kernel::Database db(database.string(), kernel::Database::Mode::read_write, 1000);
  // Changing the owner afterwards makes the run look like one of another program. The values are
  // bound as parameters 1 and 2, in the order of the question marks.
  kernel::Statement set_owner = db.prepare("UPDATE runs SET owner = ? WHERE id = ?");
  set_owner.bind(1, owner).bind(2, id).run();
  return id;
}

TEST(run_record_test, open_runs_of_programs_that_are_gone_read_unknown_at_the_next_open) {
  test::TempDir dir;
  const fs::path database = dir.path() / "runs.sqlite";
  // Takes the first word of the token, up to the space. The third row can then name the present
  // boot together with a process that does not match.
  const std::string boot = kernel::process_token().substr(0, kernel::process_token().find(' '));
  struct Row {
    const char* name;
    std::string owner;
    std::string end;
  };
  // The run of this living program must stay open with an empty end, and the other two must be
  // closed as unknown.
  const Row rows[] = {
      {"this program", kernel::process_token(), ""},
      {"another boot", "a-boot-before 1 1", "unknown"},
      {"a process id now free or reused", boot + " 1 999999999", "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows use one database, so runs of earlier rows are still in it; the id picks out the
    // right one.
    const std::string id = open_run_owned_by(database, row.owner);
    const RunRecord record = record_of(database, id);
    EXPECT_EQ(record.end.how, row.end);
    // A run marked unknown ends with its last sample.
    if (!row.end.empty()) {
      // The end is taken from the last sample, 1500 ms after the start, and not from the time at
      // which the file was opened.
      EXPECT_EQ(record.ended_ms, record.started_ms + 1500);
    }
  }
}

// A file written before the records held the instrument's version opens, and its runs read an
// empty version, whether it can be upgraded or only read.
TEST(run_record_test, records_of_the_schema_without_the_version_open) {
  struct Row {
    const char* name;
    bool read_only;
  };
  for (const Row& row : {Row{"writable", false}, Row{"read-only", true}}) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const fs::path database = dir.path() / "old.sqlite";
    const std::string id = kernel::make_uuid();
    {
      // The file is first written with the present schema and then taken back to the old one by
      // SQL, so it holds a real, finished run.
      kernel::RunRecorder recorder(database.string(), [](const RecordsNotice&) {});
      recorder.begin({.id = id,
                      .serial_number = "412",
                      .version = "2.4.1",
                      .front_end = "embed",
                      .started_ms = kernel::now_utc_ms()});
      recorder.end(id, kernel::now_utc_ms(), {.how = "finished"});
    }
    {
      // The schema before the version column (and before what was shipped was kept).
      kernel::Database db(database.string(), kernel::Database::Mode::read_write, 1000);
      // The trigger goes first: SQLite checks the schema again when a column is dropped, and a
      // trigger that names a missing table makes that fail.
      db.execute("DROP TRIGGER runs_to_ship");
      db.execute("DROP TABLE shipping");
      db.execute("ALTER TABLE runs DROP COLUMN version");
      // The schema number must go back as well, or the file would claim to have the column that
      // was just dropped.
      db.execute("PRAGMA user_version = 1");
      // WAL mode is remembered in the database file and needs further files beside it. With DELETE
      // the database is one file that can be read without writing next to it.
      db.execute("PRAGMA journal_mode = DELETE");
    }
    if (row.read_only) ::chmod(database.c_str(), 0444);
    const RunRecord record = record_of(database, id);
    EXPECT_EQ(record.serial_number, "412");
    EXPECT_EQ(record.version, "");
    EXPECT_EQ(record.end.how, "finished");
    // Nothing can be added to the read-only file, so the rest concerns the upgraded one.
    if (row.read_only) continue;
    // Upgraded: a new run keeps its version.
    const std::string next = kernel::make_uuid();
    {
      kernel::RunRecorder recorder(database.string(), refuse_loss);
      recorder.begin({.id = next, .version = "3.0", .front_end = "embed", .started_ms = 1});
    }
    EXPECT_EQ(record_of(database, next).version, "3.0");
    // Both runs, the old and the new, are there to be shipped.
    kernel::Database db(database.string(), kernel::Database::Mode::read_only, 1000);
    // The shipping table was dropped above, so the old run counts here only if the upgrade made
    // the table again and entered that run.
    EXPECT_EQ(db.integer("SELECT count(*) FROM shipping WHERE end_shipped = 0"), 2);
  }
}

TEST(run_record_test, two_writers_share_one_file) {
  test::TempDir dir;
  const fs::path database = dir.path() / "runs.sqlite";
  constexpr int samples = 2000;
  std::vector<std::string> ids(2);
  std::vector<std::thread> writers;
  for (auto& id : ids) {
    id = kernel::make_uuid();
    // The id is captured by copy, because the loop variable refers to the next element by the time
    // the thread runs. The database path outlives the threads, which are joined below.
    writers.emplace_back([&database, id] {
      kernel::RunRecorder recorder(database.string(), refuse_loss);
      recorder.begin({.id = id, .front_end = "embed", .started_ms = kernel::now_utc_ms()});
      for (int t = 0; t < samples; ++t) {
        recorder.sample(id, {.t_ms = t, .speed = t});
        // With 2000 samples this flushes 20 times in each thread, at 0, 100 and so on up to 1900,
        // so the two writers compete for the file again and again.
        if (t % 100 == 0) recorder.flush();  // many small transactions, interleaved
      }
      recorder.end(id, kernel::now_utc_ms(), {.how = "finished"});
    });
  }
  // Each recorder lives inside its thread, so after the join both have been destroyed and the file
  // can be read in full.
  for (auto& writer : writers) writer.join();
  for (const auto& id : ids) {
    const RunRecord record = record_of(database, id);
    EXPECT_EQ(record.end.how, "finished");
    // An exact count: a sample lost while one writer waited for the other would show here, even if
    // no notice was given.
    EXPECT_EQ(record.samples.size(), static_cast<std::size_t>(samples));
  }
}

TEST(run_record_test, list_filters_newest_first_and_prune_keeps_open_runs) {
  test::TempDir dir;
  const fs::path database = dir.path() / "runs.sqlite";
  const std::int64_t day = 24 * 3600 * 1000;
  const std::int64_t now = kernel::now_utc_ms();
  struct Stored {
    const char* serial;
    const char* front_end;
    std::int64_t started;
    bool ended;
  };
  // The order of insertion differs from the order of time, so a list in insertion order would not
  // pass. The oldest run has no end and is the one that pruning must leave alone.
  const Stored runs[] = {{"412", "panel", now - 40 * day, true},
                         {"412", "sila", now - 2 * day, true},
                         {"77", "python", now - day, true},
                         {"412", "embed", now - 50 * day, false}};
  std::vector<std::string> ids;
  {
    kernel::RunRecorder recorder(database.string(), [](const RecordsNotice&) {});
    for (const Stored& run : runs) {
      ids.push_back(kernel::make_uuid());
      recorder.begin({.id = ids.back(),
                      .serial_number = run.serial,
                      .front_end = run.front_end,
                      .started_ms = run.started});
      if (run.ended) recorder.end(ids.back(), run.started + 1000, {.how = "finished"});
    }
  }
  // Pruning needs the access asked for here. The open run belongs to this living process, so
  // opening the file does not mark it as ended.
  RecordReader reader(database.string(), kernel::RecordAccess::prune);
  const auto ids_of = [](const std::vector<RunRecord>& listed) {
    std::vector<std::string> found;
    for (const auto& run : listed) found.push_back(run.id);
    return found;
  };
  struct Filter {
    const char* name;
    kernel::RunFilter filter;
    std::vector<std::string> ids;
  };
  // The limit of three days parts the runs of one and two days ago from those of 40 and 50 days
  // ago, so since and until split the list into two halves.
  const Filter filters[] = {
      {"all, newest first", {}, {ids[2], ids[1], ids[0], ids[3]}},
      {"by serial number", {.serial_number = "412"}, {ids[1], ids[0], ids[3]}},
      {"by front end", {.front_end = "sila"}, {ids[1]}},
      {"since", {.since_ms = now - 3 * day}, {ids[2], ids[1]}},
      {"until", {.until_ms = now - 3 * day}, {ids[0], ids[3]}},
      {"limit", {.limit = 1}, {ids[2]}},
  };
  for (const Filter& row : filters) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ids_of(reader.list(row.filter)), row.ids);
  }
  EXPECT_EQ(reader.find(ids[1].substr(0, 8))->id, ids[1]) << "an id is found by its beginning";
  EXPECT_FALSE(reader.find("no-such-id").has_value());
  // Two runs started more than 30 days ago, but the one of 50 days ago is still open, so just the
  // one of 40 days ago goes.
  EXPECT_EQ(reader.prune(now - 30 * day), 1U);
  EXPECT_EQ(ids_of(reader.list({})), (std::vector<std::string>{ids[2], ids[1], ids[3]}));
}

TEST(run_record_test, times_read_and_write_as_iso_8601_utc) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // Parts left out count as zero: without its seconds 09:49:07.123 becomes 7123 ms less, and a
  // date alone means midnight UTC. No value stands for a text that is refused. The row with -1
  // shows why this cannot be a special number: it is a valid time, one millisecond before 1970.
  const Row rows[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2026-12-16T09:49:07.123Z", 1797414547123},
      {"2026-12-16T09:49:07Z", 1797414547000},
      {"2026-12-16T09:49", 1797414540000},
      {"2026-12-16 09:49", 1797414540000},
      {"2026-12-16", 1797379200000},
      {"2026-12-16Z", 1797379200000},
      {"2024-02-29", 1709164800000},
      {"2000-02-29T23:59:59.999", 951868799999},
      {"1969-12-31T23:59:59.999Z", -1},
      // Forms that are not these.
      {"", std::nullopt},
      {"16.12.2026", std::nullopt},
      {"20261216", std::nullopt},
      {"2026-12-16 junk", std::nullopt},
      {"2026-12-16T09:49:07.1234Z", std::nullopt},
      {"2026-12-16T09:49:07.1", std::nullopt},
      {"2026-12-16T09", std::nullopt},
      {"2026-12-16T09:49:", std::nullopt},
      {"2026-12-16T", std::nullopt},
      {"2026-12-16t09:49", std::nullopt},
      {"2026-12-16T09:49+01:00", std::nullopt},
      {"2026-1-16", std::nullopt},
      {"2026-12-6", std::nullopt},
      {"2026-12-16T9:49", std::nullopt},
      {"26-12-16", std::nullopt},
      {"12026-12-16", std::nullopt},
      // Signs and spaces inside fields.
      {"-999-01-01", std::nullopt},
      {"+2026-12-16", std::nullopt},
      {"2026-+1-16", std::nullopt},
      {"2026-12-16T-1:-5", std::nullopt},
      {"2026-12-16T+9:30", std::nullopt},
      {" 2026-12-16", std::nullopt},
      {"2026-12-16 ", std::nullopt},
      {"2026- 1-16", std::nullopt},
      {"2026-12-16T 9:30", std::nullopt},
      {"2026-12-16  09:30", std::nullopt},
      // Dates and times that do not exist.
      {"2026-02-31", std::nullopt},
      {"2026-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-12-00", std::nullopt},
      {"2026-12-32", std::nullopt},
      {"2026-12-16T24:00", std::nullopt},
      {"2026-12-16T23:60", std::nullopt},
      {"2026-12-31T23:59:60", std::nullopt},
  };
  for (const Row& row : rows) {
    // The quotation marks make an empty text and leading or trailing spaces visible in a failure.
    SCOPED_TRACE(std::string("\"") + row.text + "\"");
    EXPECT_EQ(kernel::parse_iso_utc(row.text), row.ms);
  }
  // Writing uses one form, with three digits of milliseconds and the Z, even where they are zero.
  EXPECT_EQ(kernel::iso_utc(1797414547123), "2026-12-16T09:49:07.123Z");
  EXPECT_EQ(kernel::iso_utc(0), "1970-01-01T00:00:00.000Z");
}

TEST(run_record_test, text_that_is_not_utf8_is_replaced_one_mark_for_each_bad_part) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string mark = "\xef\xbf\xbd";
  // A sequence that begins correctly and is cut short gets one mark: the bytes e2 82 give one.
  // Where the second byte is not allowed after the first, each byte is marked by itself: ed a0 80
  // gives three and f4 90 80 80 gives four. Some literals are split because a hex escape would
  // take a following C or b as another digit. The text with a NUL needs its length of 3, or it
  // would end at the a.
  const Row rows[] = {
      {"ASCII", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"two, three and four bytes",
       "\xc2\xb0"
       "C \xe2\x82\xac \xf0\x9f\xa7\xaa",
       "\xc2\xb0"
       "C \xe2\x82\xac \xf0\x9f\xa7\xaa"},
      {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a NUL inside", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"stray bytes", "/tmp/\xff\xfe", "/tmp/" + mark + mark},
      {"a lone continuation",
       "a\x80"
       "b",
       "a" + mark + "b"},
      {"cut short at the end", "\xe2\x82", mark},
      {"cut short inside", "\xf0\x9f\xa7x", mark + "x"},
      {"overlong", "\xc0\xaf", mark + mark},
      {"overlong of three bytes", "\xe0\x80\xaf", mark + mark + mark},
      {"a surrogate", "\xed\xa0\x80", mark + mark + mark},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", mark + mark + mark + mark},
      {"the replacement character itself", mark, mark},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kernel::valid_utf8(row.bytes), row.text);
  }
}

}  // namespace
}  // namespace zelvo
