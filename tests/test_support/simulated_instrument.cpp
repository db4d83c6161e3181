// In-process simulated instrument for tests.
#include "simulated_instrument.hpp"

#include <thread>
#include <utility>

#include "support/virtual_clock.hpp"

namespace zelvo::test {

// Runs a simulator inside the test process and reaches it through its terminal path. Queries share
// one client that is opened on first use, and waiting goes through the simulator's own clock
// settings.
sim::Config scaled(sim::Config config, double scale) {
  config.time_scale = scale;
  // At scale 20 the delay is 25 ms; the cast drops any fraction.
  config.late_reply_delay = std::chrono::milliseconds{static_cast<long>(500 / scale)};
  return config;
}

SimulatedInstrument::SimulatedInstrument(sim::Config config) : simulator_(std::move(config)) {}

PtyClient& SimulatedInstrument::client() {
  if (!client_) client_ = std::make_unique<PtyClient>(path());
  return *client_;
}

std::string SimulatedInstrument::query(std::string_view command,
                                       std::chrono::milliseconds timeout) {
  return client().query(command, timeout);
}

}  // namespace zelvo::test

namespace zelvo::test {

void SimulatedInstrument::let_time_pass(std::chrono::milliseconds wall) {
  const sim::Config& config = simulator_.config();
  if (config.clock) {
    // A 100 ms wait at time scale 20 moves the clock on by 2 seconds.
    config.clock->sleep_for(std::chrono::duration<double>(wall).count() * config.time_scale);
  } else {
    std::this_thread::sleep_for(wall);
  }
}

}  // namespace zelvo::test
