// Conversion of the set values to a JSON object.
#include "panel/set_values.hpp"

namespace zelvo::panel {

nlohmann::json to_json_object(const SetValues& values) {
  return {{"set_time", values.set_time},
          {"set_speed", values.set_speed},
          {"set_acc", values.set_acc},
          {"set_temp", values.set_temp}};
}

}  // namespace zelvo::panel
