// Clamp travel.
#include "sim/clamp.hpp"

namespace zelvo::sim {

void Clamp::advance(double t) {
  // A sticking travel never passes this test, so moving_ stays true until snap_locked() or a later
  // move() that does not stick.
  if (moving_ && !sticks_ && arrival_ <= t) moving_ = false;
}

void Clamp::move(double t, bool lock, bool sticks) {
  locked_ = lock;
  moving_ = true;
  sticks_ = sticks;
  arrival_ = t + kTravelSeconds;
}

void Clamp::snap_locked() {
  locked_ = true;
  moving_ = false;
}

}  // namespace zelvo::sim
