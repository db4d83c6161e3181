// Linear approach of the sample temperature to its goal.
#include "sim/thermal.hpp"

#include <algorithm>

namespace zelvo::sim {

void Thermal::advance(double t, bool heater_works) {
  const double dt = t - last_t_;
  last_t_ = t;
  if (dt <= 0.0) return;
  const bool heating = control_on_ && heater_works;
  const double goal = heating ? target_ : rates_.ambient_c;
  const double step = (heating ? rates_.heating_c_s : rates_.drift_c_s) * dt;
  actual_ += std::clamp(goal - actual_, -step, step);
}

}  // namespace zelvo::sim
