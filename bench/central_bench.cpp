// The lab's central run records: zelvo_runs list over 100,000 runs in a central database (the
// program end to end, on a PostgreSQL server of the benchmark's own), all of them and the newest
// 50, of the whole lab and of one PC, and the reader alone in this process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kernel/record/central_reader.hpp"
#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "scratch_postgres.hpp"

namespace {

constexpr int kRuns = 100'000;
constexpr int kHosts = 20;

/// A server whose central database holds 100,000 runs of twenty PCs, an hour apart, one in a
/// thousand still open.
const zelvo::test::ScratchPostgres& lab() {
  static const auto server = [] {
    auto made = std::make_unique<zelvo::test::ScratchPostgres>();
    zelvo::kernel::pg::Connection admin(made->conninfo());
    zelvo::kernel::init_central(admin);
    admin.execute(
        "INSERT INTO zelvo_runs.runs(id, instrument_type, serial_number, port, front_end, caller, "
        "\"user\", host, owner, version, started_ms, ended_ms, speed, acceleration, duration, "
        "temperature, temperature_control, end_how, shipped_by_host, shipped_by_program) "
        "SELECT md5(i::text)::uuid::text, 'Orbital Shaker TC ELM', (400 + i % $2)::text, "
        "'/dev/ttyUSB0', 'sila', '', 'lab', 'pc' || i % $2, 'token', '2.4.1', "
        "1790000000000 + i * 3600000::bigint, "
        "CASE WHEN i % 1000 <> 0 THEN 1790000000000 + i * 3600000::bigint + 61000 END, "
        "500, 5, 60, 370, 1, CASE WHEN i % 1000 <> 0 THEN 'finished' END, 'pc' || i % $2, "
        "'zelvo_sila_server' FROM generate_series(1, $1) AS i",
        {std::to_string(kRuns), std::to_string(kHosts)});
    admin.execute("ANALYZE zelvo_runs.runs");
    return made;
  }();
  return *server;
}

void run_program(benchmark::State& state, const std::string& arguments) {
  const std::string command = std::string(ZELVO_RUNS_PROGRAM) + " --db '" + lab().conninfo() +
                              "' " + arguments + " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
}

void BM_central_list_100000_runs(benchmark::State& state) { run_program(state, "list"); }
BENCHMARK(BM_central_list_100000_runs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_central_list_newest_50(benchmark::State& state) { run_program(state, "list --limit 50"); }
BENCHMARK(BM_central_list_newest_50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_central_list_one_host(benchmark::State& state) {
  run_program(state, "list --host pc7 --limit 50");
}
BENCHMARK(BM_central_list_one_host)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_central_reader_list_100000_runs(benchmark::State& state) {
  zelvo::kernel::CentralReader reader(lab().conninfo());
  for (auto _ : state) benchmark::DoNotOptimize(reader.list({}));
}
BENCHMARK(BM_central_reader_list_100000_runs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
