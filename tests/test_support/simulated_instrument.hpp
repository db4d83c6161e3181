// Test fixture helper: an in-process simulated instrument on its own pseudo-terminal, with a raw
// serial client on it, for the tests of every subsystem.
//
//   zelvo::test::SimulatedInstrument instrument({.features = {.clamp = false}, .time_scale = 20});
//   device.connect_to(instrument.path());          // the code under test opens the line itself
//   EXPECT_EQ(instrument.query("gsst"), "3\r\n");  // or the test talks to it directly
//
// Thread safety: the simulator may be used from any thread (see sim/simulator.hpp); the client
// returned by client() belongs to the test's thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "pty_client.hpp"
#include "sim/simulator.hpp"

namespace zelvo::test {

/// `config` running at time `scale`, its late replies shortened to match the host's wait times,
/// which the tests shorten by the same scale.
sim::Config scaled(sim::Config config, double scale);

class SimulatedInstrument {
 public:
  /// Starts a simulator with `config`. Throws as sim::Simulator does.
  explicit SimulatedInstrument(sim::Config config = {});

  /// The simulator, for faults, transcript and snapshots.
  sim::Simulator& simulator() noexcept { return simulator_; }
  /// The slave path to open as a serial port.
  const std::string& path() const noexcept { return simulator_.slave_path(); }
  /// A raw client on the line, opened on first use and kept.
  PtyClient& client();
  /// Sends `command` and a CR through client() and returns the reply (see PtyClient::query).
  std::string query(std::string_view command,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds{2000});
  /// Lets `wall` of wall-clock time pass for the instrument (as many instrument seconds as that
  /// is at its time scale): at once on its virtual clock when its config has one, else by
  /// sleeping.
  void let_time_pass(std::chrono::milliseconds wall);

 private:
  sim::Simulator simulator_;
  std::unique_ptr<PtyClient> client_;
};

}  // namespace zelvo::test
