// The lab view's JSON replies: a body as one line of JSON (U+FFFD for text that is not UTF-8),
// errors as {"error": "..."}, neither cached. Shared by every route of the web server.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string_view>

namespace zelvo::lab {

/// Sets `json` as the body of `response` (application/json) with `status`.
void reply_json(httplib::Response& response, const nlohmann::json& json, int status = 200);
/// Sets {"error": message} as the body of `response` with `status`.
void reply_error(httplib::Response& response, int status, std::string_view message);

}  // namespace zelvo::lab
