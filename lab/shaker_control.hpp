// What the page may ask of a shaker when control is allowed: stop its shake and switch off its
// temperature control, through its SiLA server, so that the server's rules apply (a server
// locked by a scheduler refuses). Implemented by the server links (lab/server_links.hpp).
//
// Threads: called on the HTTP server's threads; each call blocks until the server has answered
// or kControlTimeout has passed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zelvo::lab {

inline constexpr std::chrono::seconds kControlTimeout{60};

/// How a request ended.
struct ControlOutcome {
  bool done = false;
  /// Why it was refused or failed, in plain text for the page (the server's own message where it
  /// gave one, e.g. "the server is locked by another client"); empty when done.
  std::string message;
};

class ShakerControl {
 public:
  virtual ~ShakerControl() = default;
  /// StopShaking on the server of the tile `id`.
  virtual ControlOutcome stop_shaking(std::string_view id) = 0;
  /// SwitchOffTemperatureControl on the server of the tile `id`.
  virtual ControlOutcome switch_off_temperature(std::string_view id) = 0;
};

}  // namespace zelvo::lab
