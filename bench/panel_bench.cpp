// Latencies of the panel under a real Tk against the simulator:
// - a click on the start area until the widgets show "EXEC" (and Tk has redrawn them);
// - a live value published on another thread until the run display's label holds it.
// Each repetition is one sample; the p50 and p95 rows are over the repetitions.
//
//   build/bin/panel_bench   (needs an X display: xvfb-run -a build/bin/panel_bench)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "panel/editor_texts.hpp"
#include "panel_session.hpp"

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

double percentile(const std::vector<double>& samples, double fraction) {
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted.at(index);
}

test::PanelSession& session() {
  static test::PanelSession shared(
      {.settings = R"({"set_time": "0", "set_speed": "500", "set_acc": "1", "set_temp": "30"})"});
  return shared;
}

void click_to_exec(benchmark::State& state) {
  auto& panel = session();
  for (auto _ : state) {
    panel.pump_until([&] { return panel.has("but_process", "IDLE"); });
    const auto start = Clock::now();
    panel.click("but_process");
    panel.root().call({"update", "idletasks"});
    const auto shown = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    if (!panel.has("but_process", "EXEC")) state.SkipWithError("EXEC not shown");
    panel.pump_until([&] { return panel.shown_status() == "RUN"; });
    panel.click("but_process");
    panel.pump_until([&] { return panel.shown_status() == "IDLE"; });
  }
}

void bus_to_label(benchmark::State& state) {
  auto& panel = session();
  auto& app = panel.app();
  kernel::Bus::instance().subscribe(kernel::TOPIC_RUNNING, app.bus_listener);
  static long run_time = 1;  // every repetition shows a new value
  for (auto _ : state) {
    ++run_time;
    const std::string expected = panel::sec_to_time_val(run_time);
    std::atomic<Clock::rep> published{0};
    std::thread kernel_thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      published = Clock::now().time_since_epoch().count();
      kernel::Bus::instance().send(kernel::RunningMessage{.run_time = run_time});
    });
    while (panel.option("lbl_run_info_time", "-text") != expected) panel.root().update();
    const auto shown = Clock::now();
    kernel_thread.join();
    const auto sent = Clock::time_point(Clock::duration(published.load()));
    state.SetIterationTime(std::chrono::duration<double>(shown - sent).count());
  }
  kernel::Bus::instance().unsubscribe(kernel::TOPIC_RUNNING, app.bus_listener);
}

void with_percentiles(benchmark::internal::Benchmark* bench) {
  bench->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(40)
      ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
      ->ReportAggregatesOnly(true);
}

BENCHMARK(click_to_exec)->Apply(with_percentiles);
BENCHMARK(bus_to_label)->Apply(with_percentiles);

}  // namespace
}  // namespace zelvo

BENCHMARK_MAIN();
