// Real-time figures of command execution against the simulator:
// - BM_exchange_overhead: time of one exchange beyond its catalogue wait time (manual time, so
//   the reported time is the overhead alone; ask for repetitions to get the median);
// - BM_run_start: time from the first command of an untimed shaking run to the instrument's
//   confirmation that it runs (speed, acceleration, start and its poll), at time scale 20 for
//   instrument and kernel alike;
// - BM_monitor_cadence: period of the monitor's publications during a timed run that watches
//   speed and temperature, and the CPU share of this process (the kernel alone: the simulator
//   runs as a separate zelvo_sim process) while the run is monitored.
// Run: build/bin/kernel_run_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/device_kernel.hpp"
#include "sim/simulator.hpp"

extern char** environ;

namespace {

using zelvo::kernel::ZelvoDevice;
using Clock = std::chrono::steady_clock;

// A zelvo_sim process at real speed; its first output line is the line's path.
class SimulatorProcess {
 public:
  SimulatorProcess() {
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    char program[] = ZELVO_SIM_PATH;
    char* argv[] = {program, nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start zelvo_sim");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    ::close(out[0]);
  }
  ~SimulatorProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdin_);
  }
  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  std::string path_;
};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_exchange_overhead(benchmark::State& state) {
  zelvo::sim::Simulator simulator;
  zelvo::kernel::Bus bus;
  ZelvoDevice device({.bus = &bus});
  device.attach_port(simulator.slave_path());
  const double wait = zelvo::kernel::find_command("getShakeState")->wait_time;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto reply = device.exec_cmd("getShakeState");
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    if (reply != "3\r\n") state.SkipWithError("unexpected reply");
    state.SetIterationTime(elapsed.count() - wait);
  }
}
BENCHMARK(BM_exchange_overhead)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_run_start(benchmark::State& state) {
  constexpr double scale = 20;
  zelvo::sim::Simulator simulator({.time_scale = scale});
  zelvo::kernel::Bus bus;
  ZelvoDevice device({.time_scale = scale, .bus = &bus});
  device.attach_port(simulator.slave_path());
  device.set_features({.can_shake = true, .can_elm = true, .can_temp = true});
  for (auto _ : state) {
    const auto start = Clock::now();
    device.exec_cmd("ssts500");
    device.exec_cmd("ssa1");
    const auto reply = device.exec_cmd("son");
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    if (reply != "ok\r\n") state.SkipWithError("unexpected reply");
    state.SetIterationTime(elapsed.count());
    device.exec_cmd("soff");
  }
}
BENCHMARK(BM_run_start)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_monitor_cadence(benchmark::State& state) {
  const long run_seconds = state.range(0);
  for (auto _ : state) {
    SimulatorProcess simulator;
    zelvo::kernel::Bus bus;
    std::mutex mutex;
    std::vector<Clock::time_point> published;
    const auto listener = zelvo::kernel::Bus::make_listener([&](const zelvo::kernel::BusMessage&) {
      std::lock_guard lock(mutex);
      published.push_back(Clock::now());
    });
    bus.subscribe(zelvo::kernel::TOPIC_RUNNING, listener);
    ZelvoDevice device({.bus = &bus});
    device.attach_port(simulator.path());
    device.set_features({.can_shake = true, .can_elm = true, .can_temp = true});
    device.exec_cmd("ssa1");
    device.exec_cmd("ssts500");
    device.exec_cmd("stt300");
    device.exec_cmd("ton");
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    device.exec_cmd("sonwr" + std::to_string(run_seconds),
                    {.check_running_speed = true, .check_running_temp = true, .blocking = true});
    const std::chrono::duration<double> wall = Clock::now() - wall_before;
    const double cpu = cpu_seconds() - cpu_before;

    std::vector<double> periods;
    for (std::size_t i = 1; i < published.size(); ++i) {
      periods.push_back(std::chrono::duration<double>(published[i] - published[i - 1]).count());
    }
    if (periods.empty()) {
      state.SkipWithError("no publications");
      return;
    }
    const double mean =
        std::accumulate(periods.begin(), periods.end(), 0.0) / static_cast<double>(periods.size());
    double square_sum = 0;
    for (const double p : periods) square_sum += (p - mean) * (p - mean);
    std::sort(periods.begin(), periods.end());
    state.counters["publications"] = static_cast<double>(published.size());
    state.counters["period_mean_s"] = mean;
    state.counters["period_median_s"] = periods[periods.size() / 2];
    state.counters["period_stddev_s"] = std::sqrt(square_sum / static_cast<double>(periods.size()));
    state.counters["period_min_s"] = periods.front();
    state.counters["period_max_s"] = periods.back();
    state.counters["cpu_percent"] = 100.0 * cpu / wall.count();
  }
}
BENCHMARK(BM_monitor_cadence)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
