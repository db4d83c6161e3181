// The tiles' routes: GET /api/shakers ({"shakers": [...]}), GET /api/shakers/ID (one tile, 404
// when there is none) and GET /api/events (the EventStream of the tiles as text/event-stream,
// refused with 503 while kMaxEventStreams are open).
//
// Threads: the routes run on the server's workers; each open event stream holds one of them.
// The model and `stop` must outlive the server's workers.
#pragma once

#include <httplib.h>

#include <stop_token>

#include "lab/lab_model.hpp"

namespace zelvo::lab {

/// `stop` ends the open event streams (within kWaitSlice) when a stop is requested.
void add_tile_routes(httplib::Server& server, const LabModel& model, std::stop_token stop,
                     int max_event_streams);

}  // namespace zelvo::lab
