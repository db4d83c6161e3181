// Showing the instrument's status triple on the panel.
//
// Thread safety: the event-loop thread only.
#pragma once

#include "panel/update_model.hpp"

namespace zelvo::panel {

/// Branch "change_zelvodevice_status": the clamp status first (an open clamp disables and
/// freezes the start group, a closed one unfreezes it), then the main status on every widget
/// and group ("IDLE" selects the time again through a follow-up "g_but_set_time"), then the
/// temperature status. Empty statuses change nothing.
void show_device_status(App& app, const UpdateRequest& request, UpdateEffects& effects);

}  // namespace zelvo::panel
