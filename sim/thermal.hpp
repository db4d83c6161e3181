// Temperature of the sample: with control on it heads for the target at the heating rate, with
// control off (or a failed heater) it drifts back to ambient at the drift rate. Both are linear, so
// the result does not depend on how often `advance` is called. Times are instrument seconds.
//
// Not thread-safe: owned by one Instrument, which is guarded by its Simulator's lock.
#pragma once

namespace zelvo::sim {

/// Rates in degrees Celsius per instrument second.
struct ThermalRates {
  double ambient_c;
  double heating_c_s;
  double drift_c_s;
};

class Thermal {
 public:
  Thermal(ThermalRates rates, double actual_c, double target_c, bool control_on)
      : rates_(rates), actual_(actual_c), target_(target_c), control_on_(control_on) {}

  /// Moves the temperature on from the previous call to `t`; `heater_works` false means the
  /// control has no effect during that interval.
  void advance(double t, bool heater_works);

  void set_target(double celsius) { target_ = celsius; }
  void set_control(bool on) { control_on_ = on; }

  double actual() const noexcept { return actual_; }
  double target() const noexcept { return target_; }
  bool control_on() const noexcept { return control_on_; }

 private:
  ThermalRates rates_;
  double actual_;
  double target_;
  bool control_on_;
  double last_t_ = 0.0;
};

}  // namespace zelvo::sim
