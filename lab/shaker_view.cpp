// The words of a tile's values.
#include "lab/shaker_view.hpp"

namespace zelvo::lab {

const char* reach_word(Reach reach) {
  switch (reach) {
    case Reach::connecting:
      return "connecting";
    case Reach::connected:
      return "connected";
    case Reach::unreachable:
      return "unreachable";
    case Reach::untrusted:
      return "untrusted";
  }
  return "unreachable";
}

}  // namespace zelvo::lab
