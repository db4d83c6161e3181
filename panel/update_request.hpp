// One call of the panel's update function: a name and the named values that come with it.
//
// Start-up and the dispatcher's branches make these directly; bus notifications and worker
// results arrive as queue items of this type (comm_queue.hpp). Every field but the name is
// optional and absent unless the sender fills it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/exceptions.hpp"

namespace zelvo::panel {

/// A name for update_model and its payload.
struct UpdateRequest {
  std::string update_object;
  /// "mouse" or "keyboard" for the count buttons, the widget for a tooltip, the key for a
  /// number key; empty otherwise.
  std::string side_value{};
  std::optional<long> run_time{};               ///< seconds
  std::optional<long> run_speed{};              ///< rpm
  std::optional<double> run_temp{};             ///< degrees Celsius
  std::string zelvodevice_status{};             ///< main status, or empty for no change
  std::string elm_status{};                     ///< clamp status, or empty for no change
  std::string temp_status{};                    ///< temperature status, or empty for no change
  std::string warn_error_msg{};                 ///< message for the status line
  std::vector<std::string> view_widget_list{};  ///< widgets to bring up to date
  std::optional<std::string> device_port{};     ///< not used
  std::optional<std::string> resp_cmd{};        ///< not used
  std::shared_ptr<const kernel::ZelvoDeviceError> exception{};  ///< failure of a kernel thread
};

}  // namespace zelvo::panel
