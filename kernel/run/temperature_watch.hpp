// TemperatureWatch: the kernel's rule for whether the temperature reaches its target, judged from
// temperatures read one after the other. The temperature poll after tempOn runs it, and so do
// the run controller's runs with a temperature and temperature control apart from runs.
//
// The watch starts from a first reading (`start`, at time `t0`). The target counts as reached
// after three samples in a row strictly inside the window target ± REACHED_TEMP_OFFSET (0.25 °C).
// Samples are 2 s apart (1 / TEMP_SAMPLE_RATE): a reading less than 2 s after the last sample
// taken is passed by, so a caller may offer every reading it makes. The rule gives up (warning
// 510) once a sample is taken at the end time, t0 + |target - start| / MINIMAL_TEMP_RATE (40 s per
// °C; t0 + 80 s when that is less than 40 s), or, past the progress check at t0 + 40 s, when the
// window was never reached and the latest sample is less than 1 °C from the first: a heater that
// does not heat is found within 40 s. A watch that gave up goes on taking samples, so a target
// reached late still shows as reached.
//
// Plain value type; its owner's thread or lock guards it.
#pragma once

#include <optional>

namespace zelvo::kernel {

class TemperatureWatch {
 public:
  /// Samples in a row inside the window that count as reached.
  static constexpr int kSamplesInWindow = 3;
  /// Least change from the first sample that counts as progress by the progress check, °C.
  static constexpr double kProgressThreshold = 1.0;
  /// The warning of a target the rule gave up on: "Warning. Not reached defined temp in default
  /// time."
  static constexpr char kWarning[] = "510";

  /// Heading for `target` °C from the reading `start` °C made at kernel time `t0` (seconds).
  TemperatureWatch(double target, double start, double t0);

  /// Seconds between two samples.
  static double spacing();
  /// Takes the reading `celsius` made at `now` as the next sample, unless it comes less than
  /// spacing() after the last one.
  void note(double now, double celsius);

  double target() const { return target_; }
  /// Three samples in a row were inside the window, at some time since the start.
  bool reached() const { return reached_; }
  /// The end time passed, or the progress check found no progress, before the target was
  /// reached (set once, by the sample that finds it).
  bool given_up() const { return given_up_; }
  /// Neither reached nor given up yet.
  bool pending() const { return !reached_ && !given_up_; }
  /// The latest sample; the start before the first.
  double latest() const { return latest_; }

 private:
  bool inside(double celsius) const;

  double target_;
  double end_time_;
  double progress_time_;
  double last_sample_time_;
  double latest_;
  std::optional<double> first_sample_{};
  int in_window_ = 0;
  bool window_reached_ = false;
  bool reached_ = false;
  bool given_up_ = false;
};

}  // namespace zelvo::kernel
