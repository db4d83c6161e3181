// The run history's routes: GET /api/shakers/ID/runs ({"runs": [...]}, the tile's runs by its
// serial number, newest first), GET /api/runs/RID.json (the whole record), GET
// /api/runs/RID/samples.csv (a download, "run-RID.csv") and GET /api/runs/RID/plot.svg. RID must
// be a whole record id; an unknown tile or run is 404, records that cannot be read are 503 with
// the reason.
//
// Threads: the routes run on the server's workers, each with a reader of its own (RunHistory).
// The model must outlive the server's workers.
#pragma once

#include <httplib.h>

#include <memory>

#include "lab/lab_model.hpp"
#include "lab/run_history.hpp"

namespace zelvo::lab {

void add_history_routes(httplib::Server& server, const LabModel& model,
                        std::shared_ptr<const RunHistory> history);

}  // namespace zelvo::lab
