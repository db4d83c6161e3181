// The panel's one update function and its channel from other threads.
//
// update_model carries out what a name stands for: it changes statuses and texts in the model,
// collects the names of the widgets it changed in a refresh list, and finally hands that list to
// the view. Names are looked up in a dispatch table (dispatch_table()); a name without a row does
// nothing. forward_bus_message is the bus listener: it only queues the notification and posts
// "<<update_process>>", whose handler (update_process) takes one queued item and dispatches it.
//
// Thread safety: update_model and update_process run on the event-loop thread only;
// forward_bus_message runs on whatever thread publishes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/app.hpp"
#include "panel/editor.hpp"
#include "panel/update_request.hpp"

namespace zelvo::panel {

/// One branch of the dispatcher.
using DispatchHandler =
    std::function<void(App& app, const UpdateRequest& request, RefreshList& refresh)>;

/// How a row's name is compared with the update object.
enum class Match { exact, contains };

/// One row of the dispatch table; rows are tried in order and the first match acts.
struct DispatchRow {
  std::string_view name;
  Match match;
  DispatchHandler handler;
};

/// The dispatch table.
const std::vector<DispatchRow>& dispatch_table();

/// Carries out `request`, then brings the changed widgets up to date through the view.
void update_model(App& app, const UpdateRequest& request);

/// Shorthand for a request that is only a name.
void update_model(App& app, std::string_view update_object);

/// The update function as Tk calls it for mouse and key events: a button release ends the click
/// highlight; other events are translated into a name (event_translation.hpp) and dispatched.
/// A dropped event has its type code logged.
void update_model_from_event(App& app, const toolkit::TkEvent& event);

/// Handler of "<<update_process>>": takes the oldest queued item and dispatches it.
void update_process(App& app);

/// Queues a bus notification for the event loop and posts "<<update_process>>". A notification
/// arriving when the window is gone is dropped.
void forward_bus_message(App& app, const kernel::BusMessage& message);

}  // namespace zelvo::panel
