// One message for the panel's update function: a name and the typed values that come with it.
//
// The name selects the dispatcher's branch; the payload carries that branch's values, one type
// per kind of message. Bus notifications keep the kernel's own message types; the panel's
// messages add the side value of an operator event, a status-line text and a list of widgets
// to redraw. A branch that finds another payload than its own (or none) sees every value
// absent, as a call without those named values would.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "kernel/bus.hpp"

namespace zelvo::panel {

/// What an operator event says besides its name: "mouse" or "keyboard" for the count buttons,
/// the widget for a tooltip, the key for a number key.
struct SideValue {
  std::string side_value;
};

/// A message for the status line ("cmd_raised_error").
struct StatusLineText {
  std::string warn_error_msg;
};

/// Widgets to bring up to date ("view").
struct WidgetList {
  std::vector<std::string> view_widget_list;
};

/// The values of a message, by kind.
using UpdatePayload =
    std::variant<std::monostate, SideValue, kernel::StatusMessage, kernel::RunningMessage,
                 kernel::ExceptionMessage, StatusLineText, WidgetList>;

/// A name for update_model and its payload.
struct UpdateRequest {
  std::string update_object;
  UpdatePayload payload{};
};

/// The payload of `request` as `Fields`, or `Fields` with every value absent when the request
/// carries another kind.
template <class Fields>
const Fields& fields_of(const UpdateRequest& request) {
  static const Fields kAbsent{};
  const auto* fields = std::get_if<Fields>(&request.payload);
  return fields != nullptr ? *fields : kAbsent;
}

}  // namespace zelvo::panel
