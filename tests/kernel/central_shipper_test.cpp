// Shipping the local journal to a central PostgreSQL database of the test's own: runs arrive
// whole, two journals share one database, an outage of the database (stopped, killed) loses and
// repeats nothing, a program killed between the central commit and the journal's mark repeats
// nothing after it, runs of a program that still runs are left to it, and each fault is said
// once. The shipper's times are shortened; every wait is for what the test needs, with a
// generous limit.
#include "kernel/record/central_shipper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/record/record_reader.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/record/sqlite.hpp"
#include "kernel/uuid.hpp"
#include "scratch_postgres.hpp"
#include "temp_dir.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
namespace pg = kernel::pg;
using namespace std::chrono_literals;
using kernel::RunRecorder;

// Long enough for any loaded machine; a passing test takes a fraction of it.
constexpr auto kPatience = 120s;

// The test of a database without the schema sleeps five times `longest_retry`, here 500 ms, to
// give repeated notices a chance to show, so a larger value here lengthens that test as well.
const kernel::ShipperTiming quick_shipping{
    .poll = 50ms, .first_retry = 20ms, .longest_retry = 100ms};

// The central notices a recorder gave, and a wait for the next kind.
class Notices {
 public:
  // The returned function keeps `this`, so the Notices must outlive the recorder that calls it.
  // The tests declare their Notices before the recorder, which is therefore destroyed first.
  RunRecorder::Notify sink() {
    return [this](const RecordsNotice& notice) {
      // Notices about any other store are dropped, so the counts and seen() speak of the central
      // database alone.
      if (notice.store != RecordsStore::central) return;
      {
        // The lock ends with the inner block, before notify_all(), so a woken waiter does not at
        // once block on a mutex still held here.
        std::lock_guard lock(mutex_);
        seen_.push_back(notice);
      }
      changed_.notify_all();
    };
  }
  /// Waits for the `count`th notice of `health`.
  void wait_for(RecordsHealth health, std::size_t count = 1) {
    // The count covers every notice seen so far, so one that came before this call satisfies the
    // wait at once. A time-out is a fatal failure, yet it leaves this method only: the calling
    // test goes on to its next line.
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kPatience, [&] { return this->count(health) >= count; }))
        << "waited for a central notice";
  }
  // Hands out a copy made under the lock, so a test can walk through it while the recorder may
  // still add notices.
  std::vector<RecordsNotice> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Takes no lock of its own: the predicate in wait_for() already runs with the mutex held, and a
  // second lock from the same thread would not be allowed.
  std::size_t count(RecordsHealth health) const {  // under mutex_
    return static_cast<std::size_t>(std::count_if(
        seen_.begin(), seen_.end(), [&](const RecordsNotice& n) { return n.health == health; }));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordsNotice> seen_;
};

// A central database with its schema, and what it holds of a run.
class Central {
 public:
  // With `with_schema` false the schema is left to a later init(), so that a test can start a
  // recorder against a database not yet set up. The member `server` is already built when this
  // body runs, although it is declared last.
  explicit Central(bool with_schema = true) {
    if (with_schema) init();
  }
  void init() {
    pg::Connection admin(server.conninfo());
    kernel::init_central(admin);
  }
  // Each call makes a new set of options, so a test may change its own copy, such as the role or
  // the hook after the commit, without touching other recorders.
  kernel::ShipperOptions shipping() const {
    return {.central = server.conninfo(), .timing = quick_shipping};
  }

  // The defaults are also what wait_for() gives back when the database never answered: no runs, no
  // samples and an empty end.
  struct Held {
    std::int64_t runs = 0;
    std::int64_t samples = 0;
    std::int64_t distinct_samples = 0;
    std::int64_t warnings = 0;
    std::string end_how;
  };
  /// What the database holds of run `id`; absent while it cannot be asked.
  std::optional<Held> held(const std::string& id) const {
    // A new connection for each question, so that one broken by an outage is never used again. The
    // two kinds of "nothing" differ: a run the database does not know gives `runs` 0, a database
    // that cannot be asked gives no value.
    try {
      pg::Connection admin(server.conninfo());
      // An aggregate without GROUP BY gives one row even when no run matches, so row 0 can be read
      // in either case. A run without an end counts as the end "".
      const auto runs = admin.execute(
          "SELECT count(*), max(coalesce(end_how, '')) FROM zelvo_runs.runs WHERE id = $1", {id});
      // The two counts part when a sample is stored twice: 25 samples shipped two times over would
      // give 50 and 25.
      const auto samples = admin.execute(
          "SELECT count(*), count(DISTINCT t_ms) FROM zelvo_runs.samples WHERE run_id = $1", {id});
      const auto warnings =
          admin.execute("SELECT count(*) FROM zelvo_runs.warnings WHERE run_id = $1", {id});
      return Held{.runs = runs.integer(0, 0),
                  .samples = samples.integer(0, 0),
                  .distinct_samples = samples.integer(0, 1),
                  .warnings = warnings.integer(0, 0),
                  .end_how = runs.text(0, 1)};
    } catch (const pg::CentralError&) {
      // While the server is down this reads as "not known yet", so wait_for() goes on asking
      // instead of failing the test.
      return std::nullopt;
    }
  }
  /// Waits until run `id` has `samples` samples and the end `end_how` ("" for none yet).
  Held wait_for(const std::string& id, std::int64_t samples, const std::string& end_how) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::optional<Held> found;
    while (std::chrono::steady_clock::now() < deadline) {
      found = held(id);
      // The samples may be more than asked for, only the end must match exactly. A test that wants
      // to rule out repeats therefore compares the counts in the returned value itself.
      if (found && found->samples >= samples && found->end_how == end_how) return *found;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "run " << id << " did not arrive with " << samples << " samples, end '"
                  << end_how << "'";
    // The last state found goes back to the caller, so its own checks show how far the run came.
    // The failure above does not stop the test.
    return found.value_or(Held{});
  }

  // Public, because the tests stop, kill and start the server, connect to it under other roles and
  // query it directly.
  test::ScratchPostgres server;
};

// Reports the samples from `from` up to but without `to`, so one run can be told in parts: 0 to 5
// and then 5 to 12 make twelve samples, at 0 to 11,000 ms. The run begins only in a part that
// starts at 0, so that part must come first.
void report_run(RunRecorder& recorder, const std::string& id, int from, int to, bool end,
                const std::string& host = kernel::host_name()) {
  if (from == 0) {
    recorder.begin({.id = id,
                    .instrument_type = "Orbital Shaker",
                    .serial_number = "412",
                    .front_end = "embed",
                    .host = host,
                    .started_ms = 1'000,
                    .set = {.speed = 500, .temperature = 37.5}});
  }
  for (int t = from; t < to; ++t) {
    recorder.sample(id, {.t_ms = t * 1000, .speed = 500 + t, .temperature = 37.0});
  }
  if (end) {
    // Quotes, a backslash, braces and a comma all have a meaning in PostgreSQL's array literals.
    // Texts that hold them show whether warnings arrive unchanged.
    recorder.warning(id, {.at_ms = 2000, .code = "502", .text = R"(speed "not" reached \ yet)"});
    recorder.warning(id, {.at_ms = 3000, .code = "507", .text = "{a,b}"});
    recorder.end(id, 1'000 + to * 1000, {.how = "finished"});
  }
}

// Opens the journal read-only on a connection of its own for each question, so it may also be
// asked while a recorder has the journal open.
std::int64_t journal_integer(const fs::path& journal, const std::string& sql) {
  kernel::Database db(journal.string(), kernel::Database::Mode::read_only, 5000);
  return db.integer(sql);
}

TEST(central_shipper_test, a_run_ships_whole_while_it_runs_and_at_its_end) {
  const Central central;
  test::TempDir dir;
  const fs::path journal = dir.path() / "runs.sqlite";
  Notices notices;
  const std::string id = kernel::make_uuid();
  {
    RunRecorder recorder(journal.string(), notices.sink(), {}, central.shipping());
    report_run(recorder, id, 0, 5, false);
    // The wait between the two parts is what shows shipping during the run. Without it all twelve
    // samples might travel together after the end.
    const auto running = central.wait_for(id, 5, "");
    EXPECT_EQ(running.runs, 1);
    report_run(recorder, id, 5, 12, true);
    central.wait_for(id, 12, "finished");
  }
  pg::Connection admin(central.server.conninfo());
  const auto run = admin.execute(
      "SELECT serial_number, instrument_type, speed, temperature, host, owner, shipped_by_host, "
      "shipped_by_program, ended_ms FROM zelvo_runs.runs WHERE id = $1",
      {id});
  EXPECT_EQ(run.text(0, 0), "412");
  EXPECT_EQ(run.text(0, 1), "Orbital Shaker");
  EXPECT_EQ(run.integer(0, 2), 500);
  EXPECT_EQ(run.integer(0, 3), 375) << "tenths of a degree, as in the journal";
  EXPECT_EQ(run.text(0, 4), kernel::host_name());
  EXPECT_EQ(run.text(0, 5), kernel::process_token());
  EXPECT_EQ(run.text(0, 6), kernel::host_name());
  EXPECT_EQ(run.text(0, 7), kernel::program_name());
  // The start at 1,000 ms plus twelve samples of 1,000 ms each.
  EXPECT_EQ(run.integer(0, 8), 13'000);
  const auto samples = admin.execute(
      "SELECT t_ms, speed, temperature, remaining FROM zelvo_runs.samples WHERE run_id = $1 "
      "ORDER BY t_ms",
      {id});
  ASSERT_EQ(samples.rows(), 12);
  EXPECT_EQ(samples.integer(11, 0), 11'000);
  // The last sample is number 11, so its speed is 500 + 11, and 37.0 degrees are held as 370
  // tenths.
  EXPECT_EQ(samples.integer(11, 1), 511);
  EXPECT_EQ(samples.integer(11, 2), 370);
  // The samples were reported without a remaining time, which has to arrive as null and not as a
  // zero.
  EXPECT_TRUE(samples.is_null(11, 3));
  const auto warnings = admin.execute(
      "SELECT ordinal, at_ms, code, text FROM zelvo_runs.warnings WHERE run_id = $1 "
      "ORDER BY ordinal",
      {id});
  ASSERT_EQ(warnings.rows(), 2);
  // Warnings are numbered from 0 within their run, in the order they were reported.
  EXPECT_EQ(warnings.integer(0, 0), 0);
  EXPECT_EQ(warnings.text(0, 2), "502");
  EXPECT_EQ(warnings.text(0, 3), R"(speed "not" reached \ yet)");
  EXPECT_EQ(warnings.integer(1, 0), 1);
  EXPECT_EQ(warnings.text(1, 3), "{a,b}");
  // The journal keeps its own account of what was shipped; the one run must be marked there too,
  // or a later program would have reason to ship its end again.
  EXPECT_EQ(journal_integer(journal, "SELECT count(*) FROM shipping WHERE end_shipped = 1"), 1);
  // front() is evaluated only when the expectation fails, so it is not called on an empty list.
  EXPECT_TRUE(notices.seen().empty()) << notices.seen().front().message;
}

// Both recorders live in this one process, so the hosts are given by hand to tell their runs
// apart. The runs are reported in turn to a and b, so the two shippers work at the same time.
TEST(central_shipper_test, two_journals_ship_into_one_database) {
  const Central central;
  test::TempDir pc_a;
  test::TempDir pc_b;
  std::vector<std::pair<std::string, std::string>> runs;  // id, host
  {
    RunRecorder a((pc_a.path() / "runs.sqlite").string(), nullptr, {}, central.shipping());
    RunRecorder b((pc_b.path() / "runs.sqlite").string(), nullptr, {}, central.shipping());
    for (int i = 0; i < 3; ++i) {
      for (const auto& [recorder, host] :
           {std::pair<RunRecorder*, std::string>{&a, "pc-a"}, {&b, "pc-b"}}) {
        runs.emplace_back(kernel::make_uuid(), host);
        report_run(*recorder, runs.back().first, 0, 20, true, host);
      }
    }
  }
  // Both recorders are gone by now and nothing more can be shipped, so this also checks that
  // closing a recorder does not cut off runs still on their way.
  for (const auto& [id, host] : runs) central.wait_for(id, 20, "finished");
  pg::Connection admin(central.server.conninfo());
  const auto hosts = admin.execute(
      "SELECT host, count(*), sum((SELECT count(*) FROM zelvo_runs.samples WHERE run_id = id)) "
      "FROM zelvo_runs.runs GROUP BY host ORDER BY host");
  ASSERT_EQ(hosts.rows(), 2);
  EXPECT_EQ(hosts.text(0, 0), "pc-a");
  EXPECT_EQ(hosts.integer(0, 1), 3);
  // Three runs of 20 samples each. A lost or repeated sample of either host would change its sum.
  EXPECT_EQ(hosts.integer(0, 2), 60);
  EXPECT_EQ(hosts.text(1, 0), "pc-b");
  EXPECT_EQ(hosts.integer(1, 1), 3);
  EXPECT_EQ(hosts.integer(1, 2), 60);
}

TEST(central_shipper_test, an_outage_of_the_database_loses_and_repeats_nothing) {
  struct Outage {
    const char* name;
    // A pointer to the member function that ends the server, so that the same steps run for an
    // orderly stop and for a kill.
    void (test::ScratchPostgres::*end)();
  };
  for (const Outage outage : {Outage{"stopped", &test::ScratchPostgres::stop},
                              Outage{"killed", &test::ScratchPostgres::kill}}) {
    SCOPED_TRACE(outage.name);
    Central central;
    test::TempDir dir;
    const fs::path journal = dir.path() / "runs.sqlite";
    Notices notices;
    const std::string during = kernel::make_uuid();
    const std::string after = kernel::make_uuid();
    {
      RunRecorder recorder(journal.string(), notices.sink(), {}, central.shipping());
      report_run(recorder, during, 0, 10, false);
      // Ten samples are known to be in the database before it goes away, so the outage falls in
      // the middle of a run.
      central.wait_for(during, 10, "");
      (central.server.*outage.end)();
      report_run(recorder, during, 10, 30, true);
      report_run(recorder, after, 0, 15, true);
      recorder.flush();
      // The server may start again only after the shipper has met the outage. A restart before
      // that could go unnoticed, and neither of the two expected notices would come.
      notices.wait_for(RecordsHealth::delayed);
      central.server.start();
      notices.wait_for(RecordsHealth::written);
      // The first run has 10 samples from before the outage and 20 from during it; the second was
      // begun and ended while the server was away.
      for (const auto& [id, samples] : {std::pair{during, 30}, std::pair{after, 15}}) {
        const auto held = central.wait_for(id, samples, "finished");
        EXPECT_EQ(held.runs, 1);
        // Exact counts, since wait_for() also accepts more samples than asked for. Equal total and
        // distinct counts mean that nothing was stored twice.
        EXPECT_EQ(held.samples, samples);
        EXPECT_EQ(held.distinct_samples, samples);
        EXPECT_EQ(held.warnings, 2);
      }
    }
    // Taken after the recorder is destroyed, so no further notice can arrive: one for the outage
    // and one for the recovery, however many tries lay between them.
    const auto seen = notices.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].health, RecordsHealth::delayed);
    EXPECT_EQ(seen[1].health, RecordsHealth::written);
    for (const RecordsNotice& notice : seen) {
      EXPECT_NE(notice.message.find(pg::safe_name(central.server.conninfo())), std::string::npos)
          << notice.message;
    }
  }
}

// Covers the moment when the database holds a batch and the journal does not know it yet. Shipping
// that batch a second time must add nothing.
TEST(central_shipper_test, a_program_killed_between_the_central_commit_and_the_mark) {
  const Central central;
  test::TempDir dir;
  const fs::path journal = dir.path() / "runs.sqlite";
  const std::string id = kernel::make_uuid();
  // The statement runs in a child process, which shares only the journal file and the database
  // with this test. Its first recorder has no central database and just fills the journal; the
  // second one ships. The endless pause() keeps the child from ending in any way but by the signal
  // raised after the commit.
  EXPECT_EXIT(
      {
        // The journal first holds the run in progress; the shipper's first batch is all of it,
        // and the program dies once the database has committed it.
        {
          RunRecorder recorder(journal.string(), nullptr);
          report_run(recorder, id, 0, 25, false);
        }
        auto shipping = central.shipping();
        shipping.after_central_commit = [] { ::raise(SIGKILL); };
        RunRecorder recorder(journal.string(), nullptr, {}, shipping);
        for (;;) ::pause();
      },
      testing::KilledBySignal(SIGKILL), "");
  // These two checks make sure the child died in the intended gap: 25 samples are committed, and
  // the journal still says that the start was not shipped.
  const auto shipped = central.held(id);
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->samples, 25);
  EXPECT_EQ(journal_integer(journal, "SELECT count(*) FROM shipping WHERE start_shipped = 0"), 1)
      << "the mark did not happen";

  // The next program ends the run of the program gone as unknown and ships it again.
  RunRecorder recorder(journal.string(), nullptr, {}, central.shipping());
  // The samples come a second time from the journal, and there must be 25 of them and not 50.
  const auto held = central.wait_for(id, 25, "unknown");
  EXPECT_EQ(held.runs, 1);
  EXPECT_EQ(held.samples, 25);
  EXPECT_EQ(held.distinct_samples, 25);
}

// Needs a second live process, since a run is left alone because of its owner's token. The child
// is killed and also reaped with waitpid() before the last wait, as a dead child that nobody has
// waited for still keeps its process number.
TEST(central_shipper_test, runs_of_a_program_that_still_runs_are_left_to_it) {
  // Another program on this machine: a child that says its token and waits.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // The fork comes before the database and the recorder are made, so the child inherits none of
  // their threads or connections.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const std::string token = kernel::process_token();
    (void)!::write(pipe_ends[1], token.data(), token.size());
    ::close(pipe_ends[1]);
    for (;;) ::pause();
  }
  ::close(pipe_ends[1]);
  // The buffer is larger than needed and is cut to the number of bytes read, so no zero bytes
  // remain in the token.
  std::string token(256, '\0');
  const auto got = ::read(pipe_ends[0], token.data(), token.size());
  ::close(pipe_ends[0]);
  ASSERT_GT(got, 0);
  token.resize(static_cast<std::size_t>(got));

  const Central central;
  test::TempDir dir;
  const fs::path journal = dir.path() / "runs.sqlite";
  const std::string theirs = kernel::make_uuid();
  const std::string mine = kernel::make_uuid();
  RunRecorder recorder(journal.string(), nullptr, {}, central.shipping());
  {
    // Written straight into the journal, because the recorder here would enter this process as the
    // owner. The row carries this host and the child's token, as if the child had begun the run.
    kernel::Database db = kernel::open_records_for_writing(journal.string());
    kernel::Statement insert = db.prepare(
        "INSERT INTO runs(id, instrument_type, serial_number, port, front_end, caller, user, "
        "host, owner, started_ms, temperature_control) "
        "VALUES(?, '', '412', '', 'sila', '', '', ?, ?, 1000, 0)");
    insert.bind(1, theirs).bind(2, kernel::host_name()).bind(3, token).run();
  }
  report_run(recorder, mine, 0, 3, true);
  // This run was added after the other one. Once it has arrived, the absence of the other means
  // that it was passed over, and not merely that the shipper had yet to look.
  central.wait_for(mine, 3, "finished");
  ASSERT_TRUE(recorder.flush());
  EXPECT_EQ(central.held(theirs)->runs, 0) << "shipped a run of a program that still runs";

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  // Found by the shipper's slow look, ended as unknown, and shipped.
  central.wait_for(theirs, 0, "unknown");
}

TEST(central_shipper_test, an_end_the_database_refuses_holds_nothing_else_up) {
  const Central central;
  {
    pg::Connection admin(central.server.conninfo());
    admin.execute_script(
        "CREATE ROLE pc12_alice LOGIN IN ROLE zelvo_ship; "
        "CREATE ROLE pc12_bob LOGIN IN ROLE zelvo_ship;");
  }
  // The usual options with the connection made as the given role, so that two recorders ship under
  // different names.
  const auto as = [&](const char* role) {
    auto shipping = central.shipping();
    shipping.central = central.server.conninfo("postgres", role);
    return shipping;
  };
  test::TempDir dir;
  const fs::path journal = dir.path() / "runs.sqlite";
  const std::string alices = kernel::make_uuid();
  {
    // Alice's program ships the run's start and samples and ends before the run does.
    RunRecorder recorder(journal.string(), nullptr, {}, as("pc12_alice"));
    report_run(recorder, alices, 0, 5, false);
    central.wait_for(alices, 5, "");
  }
  {
    // The end is written by hand: the run belongs to this very process, which still runs, so no
    // recorder would end it as unknown. The journal holds only this run, hence no WHERE.
    kernel::Database db = kernel::open_records_for_writing(journal.string());
    db.execute("UPDATE runs SET end_how = 'unknown', ended_ms = 6000");
  }
  // Bob's program may not complete it, and ships its own run all the same.
  Notices notices;
  const std::string bobs = kernel::make_uuid();
  RunRecorder recorder(journal.string(), notices.sink(), {}, as("pc12_bob"));
  report_run(recorder, bobs, 0, 3, true);
  // The run of the second role is newer than the one refused, so its arrival shows that the
  // refusal does not block what comes after it.
  central.wait_for(bobs, 3, "finished");
  notices.wait_for(RecordsHealth::incomplete);
  const auto said = notices.seen();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].message.find(alices), std::string::npos) << said[0].message;
  // The refused end left the central run open, and the journal records the refusal with a value of
  // its own, 2, where a shipped end has 1.
  EXPECT_EQ(central.held(alices)->end_how, "");
  EXPECT_EQ(journal_integer(journal, "SELECT count(*) FROM shipping WHERE end_shipped = 2"), 1);
}

TEST(central_shipper_test, a_run_pruned_from_the_journal_leaves_no_mark_on_the_next) {
  const Central central;
  test::TempDir dir;
  const fs::path journal = dir.path() / "runs.sqlite";
  const std::string pruned = kernel::make_uuid();
  const std::string next = kernel::make_uuid();
  RunRecorder recorder(journal.string(), nullptr, {}, central.shipping());
  report_run(recorder, pruned, 0, 3, true);
  central.wait_for(pruned, 3, "finished");
  {
    // Prunes through a second connection while the recorder stays open. The largest possible time
    // as the limit makes the ended run old enough, and exactly one run must go.
    kernel::RecordReader reader(journal.string(), kernel::RecordAccess::prune);
    ASSERT_EQ(reader.prune(std::numeric_limits<std::int64_t>::max()), 1u);
  }
  // The next run takes the key the pruned one had.
  report_run(recorder, next, 0, 4, true);
  // A shipping mark left behind under the reused key would make this run look shipped already, and
  // its four samples and its end would not arrive.
  central.wait_for(next, 4, "finished");
}

// The constructor itself has to throw, so the mistake shows when the program starts and not later
// as a notice.
TEST(central_shipper_test, a_connection_string_with_a_password_is_refused_at_start) {
  test::TempDir dir;
  const std::string journal = (dir.path() / "runs.sqlite").string();
  EXPECT_THROW(
      {
        RunRecorder recorder(journal, nullptr, {},
                             kernel::ShipperOptions{.central = "host=db.lab password=s3cret"});
      },
      pg::CentralError);
}

TEST(central_shipper_test, a_database_without_the_schema_is_said_once_then_ships) {
  Central central(false);
  test::TempDir dir;
  const fs::path journal = dir.path() / "runs.sqlite";
  Notices notices;
  const std::string id = kernel::make_uuid();
  RunRecorder recorder(journal.string(), notices.sink(), {}, central.shipping());
  report_run(recorder, id, 0, 4, true);
  notices.wait_for(RecordsHealth::delayed);
  // Several tries later it is still said once.
  std::this_thread::sleep_for(quick_shipping.longest_retry * 5);
  // One notice after a wait of five of the longest retry pauses: the same fault met again is not
  // said again.
  const auto said = notices.seen();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].message.find("zelvo_runs central init"), std::string::npos) << said[0].message;
  // The schema is made while the recorder runs, which must then ship the waiting run without being
  // restarted.
  central.init();
  notices.wait_for(RecordsHealth::written);
  central.wait_for(id, 4, "finished");
}

}  // namespace
}  // namespace zelvo
