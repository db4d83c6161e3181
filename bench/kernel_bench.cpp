// Cost of turning a command string into a catalogue entry and of classifying a reply: the pure
// work of one exchange, without the line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kernel/line/framing.hpp"

namespace {

void BM_parse_and_classify(benchmark::State& state) {
  const std::vector<std::string> commands{"ssts500", "getShakeActualSpeed", "sonwr30", "xyz12",
                                          "gel"};
  const std::vector<std::string> replies{"ok\r\n", "1500.0\r\n", "e 102\r\n", "u\r\n",
                                         "ok\r\ne 305\r\n"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelvo::kernel::parse_command(commands[i % commands.size()]));
    benchmark::DoNotOptimize(zelvo::kernel::classify_reply(replies[i % replies.size()], false));
    ++i;
  }
}
BENCHMARK(BM_parse_and_classify);

void BM_parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zelvo::kernel::parse_command("ssts500"));
}
BENCHMARK(BM_parse);

void BM_classify_error_tail(benchmark::State& state) {
  const std::string reply = std::string(200, 'x') + "\r\ne 305\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(zelvo::kernel::classify_reply(reply, false));
}
BENCHMARK(BM_classify_error_tail);

}  // namespace

BENCHMARK_MAIN();
