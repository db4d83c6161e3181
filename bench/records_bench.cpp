// The run records: zelvo_runs list over 10,000 runs and the export of a 24-hour run (the program
// end to end), the bytes a sample takes on disk, and the writer's CPU per sample, which at the
// running monitor's one sample a second is the share of a core that recording costs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel/record/record_reader.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::kernel::RunRecorder;

constexpr int kRuns = 10'000;
constexpr int kSamplesPerRun = 30;
constexpr int kDaySamples = 24 * 3600;

const fs::path& folder() {
  static const fs::path path = [] {
    fs::path made = fs::temp_directory_path() / ("zelvo_records_bench_" + std::to_string(getpid()));
    fs::create_directories(made);
    std::atexit([] { fs::remove_all(folder()); });
    return made;
  }();
  return path;
}

void fail_on_warning(const zelvo::RecordsNotice& notice) {
  throw std::runtime_error(notice.message);
}

void add_run(RunRecorder& recorder, const std::string& id, std::int64_t started, int samples) {
  recorder.begin({.id = id,
                  .instrument_type = "Orbital Shaker TC ELM",
                  .serial_number = "412",
                  .port = "/dev/ttyUSB0",
                  .front_end = "panel",
                  .user = "lab",
                  .host = "bench",
                  .started_ms = started,
                  .set = {.speed = 500,
                          .acceleration = 5,
                          .duration = samples,
                          .temperature = 37.0,
                          .temperature_control = true}});
  for (int t = 0; t < samples; ++t) {
    recorder.sample(id, {.t_ms = t * 1000 + 137,
                         .speed = 498 + t % 5,
                         .temperature = 36.9 + (t % 3) * 0.1,
                         .remaining = samples - t});
    if (t % 2048 == 0) recorder.flush();  // the queue holds at most kMaxQueuedSamples
  }
  recorder.end(id, started + samples * 1000, {.how = "finished"});
}

/// A file of 10,000 runs of 30 samples each.
const std::string& many_runs() {
  static const std::string path = [] {
    const std::string file = (folder() / "many.sqlite").string();
    RunRecorder recorder(file, fail_on_warning);
    const std::int64_t start = 1'790'000'000'000;
    for (int run = 0; run < kRuns; ++run) {
      add_run(recorder, zelvo::kernel::make_uuid(), start + run * 3'600'000LL, kSamplesPerRun);
      if (run % 50 == 0) recorder.flush();
    }
    return file;
  }();
  return path;
}

struct DayRun {
  std::string file;
  std::string id;
  double bytes_per_sample;
};

/// A file with one run of 24 hours at one sample a second, and what each sample added.
const DayRun& day_run() {
  static const DayRun made = [] {
    DayRun day{.file = (folder() / "day.sqlite").string(),
               .id = zelvo::kernel::make_uuid(),
               .bytes_per_sample = 0};
    {
      RunRecorder recorder(day.file, fail_on_warning);
      add_run(recorder, zelvo::kernel::make_uuid(), 1'790'000'000'000, 1);
    }
    // The file as SQLite lays it out from scratch, before and after the day's samples.
    const auto compact_size = [&] {
      zelvo::kernel::RecordReader(day.file, zelvo::kernel::RecordAccess::prune)
          .prune(0);  // opens and checkpoints
      std::system(("sqlite3 " + day.file + " 'PRAGMA wal_checkpoint(TRUNCATE); VACUUM;'").c_str());
      return static_cast<double>(fs::file_size(day.file));
    };
    const double before = compact_size();
    {
      RunRecorder recorder(day.file, fail_on_warning);
      add_run(recorder, day.id, 1'790'000'100'000, kDaySamples);
    }
    day.bytes_per_sample = (compact_size() - before) / kDaySamples;
    return day;
  }();
  return made;
}

void run_program(benchmark::State& state, const std::string& arguments) {
  const std::string command = std::string(ZELVO_RUNS_PROGRAM) + " " + arguments + " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
}

void BM_list_10000_runs(benchmark::State& state) {
  run_program(state, "--db " + many_runs() + " list");
}
BENCHMARK(BM_list_10000_runs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_export_24_hour_run_csv(benchmark::State& state) {
  const DayRun& day = day_run();
  run_program(state, "--db " + day.file + " export " + day.id + " --csv");
  state.counters["bytes_per_sample"] = day.bytes_per_sample;
}
BENCHMARK(BM_export_24_hour_run_csv)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_export_24_hour_run_json(benchmark::State& state) {
  const DayRun& day = day_run();
  run_program(state, "--db " + day.file + " export " + day.id + " --json");
}
BENCHMARK(BM_export_24_hour_run_json)->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One sample written as the monitor hands it over during a run: a transaction of its own.
void BM_record_one_sample(benchmark::State& state) {
  RunRecorder recorder((folder() / "cpu.sqlite").string(), fail_on_warning);
  const std::string id = zelvo::kernel::make_uuid();
  recorder.begin({.id = id, .front_end = "panel", .started_ms = 1'790'000'000'000});
  recorder.flush();
  int t = 0;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    recorder.sample(id, {.t_ms = ++t * 1000, .speed = 500, .temperature = 37.0});
    recorder.flush();
  }
  const double cpu_per_sample = (process_cpu_seconds() - cpu_before) / static_cast<double>(t);
  state.counters["cpu_us_per_sample"] = cpu_per_sample * 1e6;
  // At one sample a second, the CPU seconds per second of the run.
  state.counters["core_percent_at_1_per_s"] = cpu_per_sample * 100;
}
BENCHMARK(BM_record_one_sample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
