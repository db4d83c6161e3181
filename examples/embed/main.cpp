// A lab script on the Zelvo facade: shake 10 s at 500 rpm and 37 °C, printing the live values.
//   zelvo_embed [port]     (without a port every serial port is searched)
#include <cstdio>
#include <zelvo/shaker.hpp>

int main(int argc, char** argv) try {
  zelvo::Shaker shaker;
  shaker.connect({.port = argc > 1 ? argv[1] : std::optional<std::string>{}});
  std::printf("connected to %s\n", shaker.identity().description.c_str());
  auto live = shaker.on_live_values([](const zelvo::LiveValues& v) {
    std::printf("%3lld s  %4d rpm  %5.1f °C\n", static_cast<long long>(v.elapsed.count()),
                v.speed.value_or(0), v.temperature.value_or(0.0));
  });
  const zelvo::Run run =
      shaker.start({.duration = std::chrono::seconds{10}, .speed = 500, .temperature = 37.0});
  run.wait();
  for (const zelvo::Warning& warning : run.warnings()) {
    std::printf("warning %s: %s\n", warning.code.c_str(), warning.text.c_str());
  }
  std::printf("run ended\n");
} catch (const zelvo::Error& error) {
  std::printf("failed: %s\n", error.what());
  return 1;
}
