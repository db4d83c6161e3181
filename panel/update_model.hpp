// The panel's one update function and its channel from other threads.
//
// update_model is one loop over a queue of messages. It takes the oldest message, carries out
// what its name stands for (a row of dispatch_table(); a name without a row does nothing), and
// goes on until the queue is empty. A branch changes statuses and texts in the model, names the
// widgets it changed in its UpdateEffects, and may append follow-up messages there; these are
// carried out next, before anything queued earlier, in the order given. Only when the queue is
// empty does the view bring every named widget up to date, once for the whole batch. The view
// lets Tk redraw but processes no events, so no mouse, key, timer or thread event is handled
// while the model is half changed. A message that arrives while the loop runs (it cannot come
// from Tk) joins the queue instead of starting a second loop.
//
// forward_bus_message is the bus listener: it only queues the notification and posts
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

/// What one branch hands back to the update loop besides its changes to the model.
struct UpdateEffects {
  RefreshList refresh;                      ///< widgets to bring up to date when the batch ends
  std::vector<UpdateRequest> follow_ups{};  ///< dispatched right after this branch, in order
};

/// One branch of the dispatcher.
using DispatchHandler =
    std::function<void(App& app, const UpdateRequest& request, UpdateEffects& effects)>;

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

/// Carries out `request` and its follow-ups, then brings the changed widgets up to date through
/// the view. Called while the loop runs, it only queues `request` for the running loop.
void update_model(App& app, UpdateRequest request);

/// Shorthand for a request that is only a name.
void update_model(App& app, std::string_view update_object);

/// The update function as Tk calls it for mouse and key events: a button release ends the click
/// highlight; other events are translated into a name (event_translation.hpp) and dispatched.
/// A dropped event has its type code logged. Events before the model exists are ignored.
void update_model_from_event(App& app, const toolkit::TkEvent& event);

/// Handler of "<<update_process>>": takes the oldest queued item and dispatches it.
void update_process(App& app);

/// Queues a bus notification for the event loop and posts "<<update_process>>". A notification
/// arriving when the window is gone is dropped.
void forward_bus_message(App& app, const kernel::BusMessage& message);

}  // namespace zelvo::panel
