// Discovery over 16 candidate ports: 12 silent lines, 3 foreign devices and 1 simulated
// instrument, probed in parallel by the kernel, against probing the same ports one after another.
// Wall time per discovery is the figure (real time, three rounds each).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foreign_device.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/line/pty_pair.hpp"
#include "simulated_instrument.hpp"

namespace {

using zelvo::kernel::ProbeQueue;
using zelvo::kernel::ZelvoDevice;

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
  ZelvoDevice device;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(device.connect_lock(), std::defer_lock);
    const auto found = device._discover(ports.paths, lock);
    if (found != ports.instrument.path()) state.SkipWithError("instrument not found");
  }
}
BENCHMARK(BM_discovery_parallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_discovery_one_after_another(benchmark::State& state) {
  SixteenPorts ports;
  ZelvoDevice device;
  for (auto _ : state) {
    ProbeQueue results(ports.paths.size());
    for (const std::string& path : ports.paths) {
      device._is_correct_zelvodevice(results, path, std::nullopt);
    }
  }
}
BENCHMARK(BM_discovery_one_after_another)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_one_probe(benchmark::State& state) {
  zelvo::test::SimulatedInstrument instrument;
  ZelvoDevice device;
  for (auto _ : state) {
    ProbeQueue results(1);
    device._is_correct_zelvodevice(results, instrument.path(), std::nullopt);
  }
}
BENCHMARK(BM_one_probe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
