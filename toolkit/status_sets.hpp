// Giving statuses to widgets and taking them away.
//
// A name given to these operations is a widget name or a group name; a group stands for all its
// members in table order. Only widgets on the model's active layer take changes. The result of
// set_status and remove_status lists the widgets whose view must be brought up to date: widget
// names (never group names) joined by "," without spaces, each once; "" when there is nothing
// to do. Pass these strings to view().
//
// Preconditions (not checked): names are widget or group names of a model that has been through
// validate_complete_init_model and create_widget_name_lists; the status given to
// get_widget_with_status_from_statusSharedList is a key of status_shared_list.
//
// Thread safety: none; the event-loop thread only. No locks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/widget_model.hpp"

namespace zelvo::toolkit {

/// Gives each of `statuses`, in order, to the widget or to every member of the group.
/// Single statuses are appended; a switch status replaces the family member already held in the
/// same place; a shared status is first taken from every entry of its shared list. If any target
/// is off the active layer nothing changes and "" is returned; frozen targets are skipped. A
/// status in none of the three lists is ignored.
std::string set_status(Model& model, std::string_view name, const NameList& statuses);

/// Removes every occurrence of each of `statuses` from the widget or every group member on the
/// active layer, frozen or not. Reports each such target, in order, changed or not.
std::string remove_status(Model& model, std::string_view name, const NameList& statuses);

/// The entry of a shared status's list that holds it now.
struct SharedStatusHolder {
  std::size_t position;  ///< place in the shared list, from 0
  std::string entry;     ///< widget or group name as it stands in the list
  bool operator==(const SharedStatusHolder&) const = default;
};

/// The first entry of the shared list of `status` whose widget (a group's first member) holds
/// the status, or std::nullopt when none does.
std::optional<SharedStatusHolder> get_widget_with_status_from_statusSharedList(
    const Model& model, std::string_view status);

/// Whether a status list holds `status`.
bool has_status(const StatusList& statuses, std::string_view status);

}  // namespace zelvo::toolkit
