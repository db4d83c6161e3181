// How fast run records reach the lab's central database, with a PostgreSQL server of its own
// (the tests' scratch server): N instruments recording at once, each a recorder with its
// shipper on a journal of its own (N journals, as N PCs or N programs would have).
//
// 1. Delay: every instrument records a sample a second (the running monitor's rate) for
//    --seconds; a trigger of the central database notes when each sample's row is written. The
//    delay runs from the sample's report to the recorder (before its local commit, so the local
//    write is included) to that moment. Prints p50, p99 and the largest.
// 2. Catch-up: the database is stopped; every instrument records an hour of samples (one a
//    second of instrument time, written as fast as the journal takes them) while its shipper
//    fails and backs off, for --outage seconds of real time; then the database is started.
//    Prints the time from the database accepting connections until every sample is in it.
//
// Usage: central_figures [--instruments N] [--seconds S] [--outage S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/uuid.hpp"
#include "scratch_postgres.hpp"
#include "temp_dir.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pg = kernel::pg;

struct Options {
  int instruments = 20;
  int seconds = 60;
  int outage = 20;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--instruments") options.instruments = value;
    if (name == "--seconds") options.seconds = value;
    if (name == "--outage") options.outage = value;
  }
  return options;
}

// Notes when each sample row is written, in ms of the wall clock (the same machine's).
constexpr std::string_view arrival_trigger = R"sql(
CREATE TABLE zelvo_runs.arrivals(run_id text, t_ms bigint, at_ms bigint);
CREATE FUNCTION zelvo_runs.note_arrival() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zelvo_runs.arrivals
    VALUES (NEW.run_id, NEW.t_ms, (extract(epoch FROM clock_timestamp()) * 1000)::bigint);
  RETURN NULL;
END
$$;
CREATE TRIGGER note_arrival AFTER INSERT ON zelvo_runs.samples
  FOR EACH ROW EXECUTE FUNCTION zelvo_runs.note_arrival();
)sql";

struct Instrument {
  std::string id = kernel::make_uuid();
  std::unique_ptr<kernel::RunRecorder> recorder;
};

std::vector<Instrument> instruments_on(const test::TempDir& dir, const std::string& central,
                                       int count) {
  std::vector<Instrument> instruments(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const auto journal = dir.path() / ("pc" + std::to_string(i)) / "runs.sqlite";
    instruments[i].recorder =
        std::make_unique<kernel::RunRecorder>(journal.string(), nullptr, kernel::RecorderTiming{},
                                              kernel::ShipperOptions{.central = central});
    instruments[i].recorder->begin({.id = instruments[i].id,
                                    .serial_number = std::to_string(400 + i),
                                    .front_end = "embed",
                                    .host = "pc" + std::to_string(i),
                                    .started_ms = kernel::now_utc_ms()});
  }
  return instruments;
}

double percentile(std::vector<std::int64_t>& values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return static_cast<double>(values[index]);
}

void delay(const Options& options) {
  test::ScratchPostgres server;
  {
    pg::Connection admin(server.conninfo());
    kernel::init_central(admin);
    admin.execute_script(arrival_trigger);
  }
  test::TempDir dir;
  std::vector<Instrument> instruments = instruments_on(dir, server.conninfo(), options.instruments);
  // (run id, t_ms) to the wall-clock time of its report.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> reported;
  const auto start = Clock::now();
  const auto spacing = 1000ms / options.instruments;  // the instruments' samples spread out
  for (int second = 0; second < options.seconds; ++second) {
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      std::this_thread::sleep_until(start + second * 1s + static_cast<int>(i) * spacing);
      const std::int64_t t_ms = second * 1000;
      reported.emplace_back(instruments[i].id, t_ms, kernel::now_utc_ms());
      instruments[i].recorder->sample(instruments[i].id, {.t_ms = t_ms, .speed = 500});
    }
  }
  for (Instrument& instrument : instruments) {
    instrument.recorder->end(instrument.id, kernel::now_utc_ms(), {.how = "finished"});
  }
  instruments.clear();  // each waits up to 2 s for its shipper

  pg::Connection admin(server.conninfo());
  std::vector<std::int64_t> delays;
  for (const auto& [id, t_ms, at_ms] : reported) {
    const auto row =
        admin.execute("SELECT min(at_ms) FROM zelvo_runs.arrivals WHERE run_id = $1 AND t_ms = $2",
                      {id, std::to_string(t_ms)});
    if (const auto arrived = row.optional_integer(0, 0)) delays.push_back(*arrived - at_ms);
  }
  if (delays.empty()) {
    std::printf("delay: no sample arrived\n");
    return;
  }
  std::printf(
      "delay from a sample's report to its central row, %d instruments, 1 sample/s, %d s: "
      "%zu of %zu samples arrived, p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
      options.instruments, options.seconds, delays.size(), reported.size(), percentile(delays, 0.5),
      percentile(delays, 0.99), percentile(delays, 1.0));
}

void catch_up(const Options& options) {
  constexpr int hour = 3600;
  test::ScratchPostgres server;
  {
    pg::Connection admin(server.conninfo());
    kernel::init_central(admin);
  }
  test::TempDir dir;
  server.stop();
  const auto outage_began = Clock::now();
  std::vector<Instrument> instruments = instruments_on(dir, server.conninfo(), options.instruments);
  for (Instrument& instrument : instruments) {
    for (int second = 0; second < hour; ++second) {
      instrument.recorder->sample(instrument.id, {.t_ms = second * 1000, .speed = 500});
      if (second % 1000 == 999) instrument.recorder->flush();
    }
    instrument.recorder->end(instrument.id, kernel::now_utc_ms(), {.how = "finished"});
    instrument.recorder->flush();
  }
  std::this_thread::sleep_until(outage_began + std::chrono::seconds{options.outage});
  server.start();
  const auto back = Clock::now();
  const std::int64_t expected = std::int64_t{hour} * options.instruments;
  pg::Connection admin(server.conninfo());
  for (;;) {
    const auto counts = admin.execute(
        "SELECT (SELECT count(*) FROM zelvo_runs.samples), "
        "(SELECT count(*) FROM zelvo_runs.runs WHERE end_how IS NOT NULL)");
    if (counts.integer(0, 0) == expected && counts.integer(0, 1) == options.instruments) break;
    if (Clock::now() - back > 600s) {
      std::printf("catch-up: not done after 600 s\n");
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  const auto took = std::chrono::duration<double>(Clock::now() - back).count();
  std::printf(
      "catch-up after an outage of %d s: %d instruments with an hour of samples each "
      "(%lld samples) all in the central database %.2f s after it was back\n",
      options.outage, options.instruments, static_cast<long long>(expected), took);
}

}  // namespace
}  // namespace zelvo

int main(int argc, char** argv) {
  const auto options = zelvo::parse(argc, argv);
  try {
    zelvo::delay(options);
    zelvo::catch_up(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "central_figures: %s\n", error.what());
    return 1;
  }
  return 0;
}
