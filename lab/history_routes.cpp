// The shakers' runs, a run's record, samples and plot over HTTP.
#include "lab/history_routes.hpp"

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "kernel/record/record_csv.hpp"
#include "kernel/record/record_json.hpp"
#include "lab/http_reply.hpp"
#include "plot/run_plot.hpp"

namespace zelvo::lab {
namespace {

using RunReply = std::function<void(const kernel::RunRecord&, httplib::Response&)>;

// A route of one run: finds it and lets `reply` answer; 404 and 503 as the header says. A
// failure of `reply` itself is the server's (500).
httplib::Server::Handler run_route(std::shared_ptr<const RunHistory> history, RunReply reply) {
  // The closure owns a share of the history, which therefore lives as long as the server keeps the
  // route. Only the lookup sits inside the try, so a 503 speaks of the records and not of `reply`.
  return [history = std::move(history), reply = std::move(reply)](const httplib::Request& request,
                                                                  httplib::Response& response) {
    std::optional<kernel::RunRecord> run;
    try {
      // matches[0] is the whole path; the id is the first group of the route's pattern, so each
      // pattern given to run_route() needs one.
      run = history->run(request.matches[1].str());
    } catch (const std::exception& error) {
      reply_error(response, 503, error.what());
      return;
    }
    if (!run) {
      reply_error(response, 404, "no such run");
      return;
    }
    reply(*run, response);
  };
}

}  // namespace

// Each handler copies the shared pointer to the history, but the model is captured by reference.
void add_history_routes(httplib::Server& server, const LabModel& model,
                        std::shared_ptr<const RunHistory> history) {
  server.Get(R"(/api/shakers/([^/]+)/runs)", [&model, history](const httplib::Request& request,
                                                               httplib::Response& response) {
    // find() returns a copy, so the model's lock is not held while the records are read.
    const std::optional<ShakerView> view = model.find(request.matches[1].str());
    if (!view) {
      reply_error(response, 404, "no such shaker");
      return;
    }
    std::vector<kernel::RunRecord> runs;
    try {
      // The id in the path names a tile, while the history is asked by serial number; the view
      // links the two.
      runs = history->runs_of(view->serial_number);
    } catch (const std::exception& error) {
      reply_error(response, 503, error.what());
      return;
    }
    response.set_header("Cache-Control", "no-store");
    // runs_json() gives finished text, so the object around it is joined by hand and does not pass
    // through reply_json().
    response.set_content("{\"runs\":" + kernel::runs_json(runs, false) + "}", "application/json");
  });
  // The group takes no slash and the dot is escaped: "/api/runs/42.json" gives "42", while
  // "/api/runs/42/plot.svg" does not match here.
  server.Get(R"(/api/runs/([^/]+)\.json)",
             run_route(history, [](const kernel::RunRecord& run, httplib::Response& response) {
               response.set_header("Cache-Control", "no-store");
               response.set_content(kernel::run_json(run, true), "application/json");
             }));
  server.Get(R"(/api/runs/([^/]+)/samples\.csv)",
             run_route(history, [](const kernel::RunRecord& run, httplib::Response& response) {
               response.set_header("Cache-Control", "no-store");
               // The name comes from the id in the record that was found, not from the request's
               // text; "attachment" makes a browser save the file instead of showing it.
               response.set_header("Content-Disposition",
                                   "attachment; filename=\"run-" + run.id + ".csv\"");
               response.set_content(kernel::samples_csv(run), "text/csv; charset=utf-8");
             }));
  server.Get(R"(/api/runs/([^/]+)/plot\.svg)",
             run_route(history, [](const kernel::RunRecord& run, httplib::Response& response) {
               response.set_header("Cache-Control", "no-store");
               // The plot is drawn anew for each request, as no-store keeps browsers from reusing
               // an earlier one.
               response.set_content(plot::plot_run(run, plot::PictureFormat::svg), "image/svg+xml");
             }));
}

}  // namespace zelvo::lab
