// Tear-down of the application record.
#include "panel/app.hpp"

namespace zelvo::panel {

App::~App() {
  if (bus_listener) {
    for (const auto topic :
         {kernel::TOPIC_STATUS, kernel::TOPIC_RUNNING, kernel::TOPIC_EXCEPTION}) {
      kernel::Bus::instance().unsubscribe(topic, bus_listener);
    }
  }
}

}  // namespace zelvo::panel
