// Discovery over 16 candidate ports: 12 silent lines, 3 foreign devices and 1 simulated
// instrument, probed in parallel by the kernel, against probing the same ports one after another.
// Wall time per discovery is the figure (real time, three rounds each).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foreign_device.hpp"
#include "kernel/connect/discovery.hpp"
#include "kernel/device/device_log.hpp"
#include "kernel/device/device_state.hpp"
#include "kernel/line/pty_pair.hpp"
#include "kernel/time_source.hpp"
#include "simulated_instrument.hpp"

namespace {

using zelvo::kernel::ProbeQueue;

// What a record hands its discovery: real time and a log without a file.
struct Searcher {
  zelvo::kernel::TimeSource clock;
  zelvo::kernel::DeviceState state{std::nullopt, std::nullopt};
  zelvo::kernel::DeviceLog log{state};
  zelvo::kernel::Discovery discovery{clock, log};
};

constexpr int silent_count = 12;
constexpr int foreign_count = 3;

// The 16 lines, the instrument's last, so that it is probed last when probing in turn.
struct SixteenPorts {
  SixteenPorts() {
    for (int i = 0; i < silent_count; ++i) {
      silent.push_back(std::make_unique<zelvo::kernel::PtyPair>());
      paths.push_back(silent.back()->slave_path());
    }
    for (int i = 0; i < foreign_count; ++i) {
      foreign.push_back(std::make_unique<zelvo::test::ForeignDevice>());
      paths.push_back(foreign.back()->path());
    }
    paths.push_back(instrument.path());
  }

  std::vector<std::unique_ptr<zelvo::kernel::PtyPair>> silent;
  std::vector<std::unique_ptr<zelvo::test::ForeignDevice>> foreign;
  zelvo::test::SimulatedInstrument instrument;
  std::vector<std::string> paths;
};

void BM_discovery_parallel(benchmark::State& state) {
  SixteenPorts ports;
  Searcher searcher;
  std::mutex connect_lock;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(connect_lock, std::defer_lock);
    const auto found = searcher.discovery.discover(ports.paths, std::nullopt, lock);
    if (found != ports.instrument.path()) state.SkipWithError("instrument not found");
  }
}
BENCHMARK(BM_discovery_parallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_discovery_one_after_another(benchmark::State& state) {
  SixteenPorts ports;
  Searcher searcher;
  for (auto _ : state) {
    ProbeQueue results(ports.paths.size());
    for (const std::string& path : ports.paths) {
      searcher.discovery.probe(results, path, std::nullopt);
    }
  }
}
BENCHMARK(BM_discovery_one_after_another)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_one_probe(benchmark::State& state) {
  zelvo::test::SimulatedInstrument instrument;
  Searcher searcher;
  for (auto _ : state) {
    ProbeQueue results(1);
    searcher.discovery.probe(results, instrument.path(), std::nullopt);
  }
}
BENCHMARK(BM_one_probe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
