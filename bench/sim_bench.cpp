// Costs of the simulator: answering one command in the model, and one full query round trip
// through the pseudo-terminal. Run: build/bin/sim_bench
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "pty_client.hpp"
#include "sim/instrument.hpp"
#include "sim/simulator.hpp"

namespace {

constexpr std::array<std::string_view, 6> kQueries = {"v", "gsst", "gsas", "gta", "ssts500", "gel"};

void BM_InstrumentAnswer(benchmark::State& state) {
  zelvo::sim::Instrument instrument(zelvo::sim::Config{});
  double t = 0.0;
  std::size_t next = 0;
  for (auto _ : state) {
    t += 0.001;
    benchmark::DoNotOptimize(instrument.handle(kQueries[next], t));
    next = (next + 1) % kQueries.size();
  }
}
BENCHMARK(BM_InstrumentAnswer);

void BM_QueryRoundTrip(benchmark::State& state) {
  zelvo::sim::Simulator simulator;
  zelvo::test::PtyClient client(simulator.slave_path());
  for (auto _ : state) {
    if (client.query("gsst") != "3\r\n") state.SkipWithError("unexpected reply");
  }
}
BENCHMARK(BM_QueryRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
