// A tile's values as the page reads them: one JSON object per ShakerView, with camelCase keys
// and null for a value that is absent.
//
//   {"id": "…", "uuid": "…", "name": "…", "serverType": "ZelvoShaker", "instrumentType": "…",
//    "serial": "412", "host": "pc12:50051", "zelvo": true, "features": ["…"],
//    "reach": "connected", "reachDetail": "", "state": "Run", "clampOpen": false,
//    "temperatureControl": true, "lineOpen": true, "locked": false, "actualSpeed": 498,
//    "targetSpeed": 500, "actualTemperature": 36.9, "targetTemperature": 37.0, "elapsed": 12,
//    "remaining": 48, "duration": 60, "error": "", "warnings": [{"code": "502", "text": "…"}],
//    "runRecordId": "…"}
//
// Dump it with nlohmann::json::error_handler_t::replace, so that text that is not UTF-8 comes
// out with U+FFFD in place of its ill-formed bytes. Pure functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "lab/shaker_view.hpp"

namespace zelvo::lab {

nlohmann::json view_json(const ShakerView& view);

}  // namespace zelvo::lab
