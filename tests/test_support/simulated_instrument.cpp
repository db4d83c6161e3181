// In-process simulated instrument for tests.
#include "simulated_instrument.hpp"

#include <utility>

namespace zelvo::test {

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
