// The tiles as JSON and as a stream of events.
#include "lab/tile_routes.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "lab/event_stream.hpp"
#include "lab/http_reply.hpp"
#include "lab/view_json.hpp"

namespace zelvo::lab {
namespace {

// Answers requests from the model's tiles and feeds the event streams. The count of open streams
// is raised before it is compared, and lowered again on refusal, so two requests arriving together
// cannot both take the last place. An accepted stream gives its place back in the releaser, which
// httplib runs when it is done with the response. The provider shares ownership of the
// EventStream, which therefore outlives the handler that made it.
void serve_events(httplib::Response& response, const LabModel& model, std::stop_token stop,
                  std::shared_ptr<std::atomic<int>> open, int max_open) {
  if (open->fetch_add(1) >= max_open) {
    open->fetch_sub(1);
    reply_error(response, 503, "too many event streams are open");
    return;
  }
  auto stream = std::make_shared<EventStream>(model, std::move(stop));
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [stream](std::size_t /*offset*/, httplib::DataSink& sink) {
        const std::optional<std::string> text = stream->next();
        if (!text) {
          sink.done();
          return true;
        }
        // Empty text sends nothing and keeps the stream open; a failed write returns false, which
        // ends it.
        return text->empty() || sink.write(text->data(), text->size());
      },
      [open](bool /*success*/) { open->fetch_sub(1); });
}

}  // namespace

void add_tile_routes(httplib::Server& server, const LabModel& model, std::stop_token stop,
                     int max_event_streams) {
  server.Get("/api/shakers", [&model](const httplib::Request&, httplib::Response& response) {
    reply_json(response, shakers_json(model.snapshot().views));
  });
  server.Get(R"(/api/shakers/([^/]+))",
             [&model](const httplib::Request& request, httplib::Response& response) {
               const std::optional<ShakerView> view = model.find(request.matches[1].str());
               if (!view) {
                 reply_error(response, 404, "no such shaker");
                 return;
               }
               reply_json(response, view_json(*view));
             });
  // Held by the handler and by each stream's releaser, so the count outlives this function.
  auto open = std::make_shared<std::atomic<int>>(0);
  server.Get("/api/events", [&model, stop, open, max_event_streams](const httplib::Request&,
                                                                    httplib::Response& response) {
    serve_events(response, model, stop, open, max_event_streams);
  });
}

}  // namespace zelvo::lab
