// JSON replies and errors.
#include "lab/http_reply.hpp"

#include <string>

#include "lab/event_stream.hpp"

namespace zelvo::lab {

// Builds JSON answers: reply_error() wraps its message in an object and goes through reply_json(),
// so both share the no-store header and the UTF-8 replacement of dump_json().
void reply_json(httplib::Response& response, const nlohmann::json& json, int status) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(dump_json(json), "application/json");
}

void reply_error(httplib::Response& response, int status, std::string_view message) {
  reply_json(response, {{"error", std::string(message)}}, status);
}

}  // namespace zelvo::lab
