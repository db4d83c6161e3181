// The page and its files.
#include "lab/page_routes.hpp"

#include <string>

#include "lab/http_reply.hpp"
#include "lab/static_files.hpp"

namespace zelvo::lab {
namespace {

// Answers the page's routes with built-in files: each route only picks a name, and reply_file()
// looks it up, sets the caching headers and sends the bytes or a 304.
void reply_file(const httplib::Request& request, httplib::Response& response,
                const std::string& name) {
  const StaticFile* file = static_file(name);
  if (file == nullptr) {
    reply_error(response, 404, "no such file");
    return;
  }
  response.set_header("Cache-Control", "no-cache");
  response.set_header("ETag", file->etag);
  // Compares the whole header, so a list of tags or a weak "W/" form does not match and gets the
  // full file.
  if (request.get_header_value("If-None-Match") == file->etag) {
    response.status = 304;
    return;
  }
  response.set_content(std::string(file->bytes), std::string(file->content_type));
}

}  // namespace

void add_page_routes(httplib::Server& server) {
  server.Get("/", [](const httplib::Request& request, httplib::Response& response) {
    reply_file(request, response, "overview.html");
  });
  // The id is not looked up, so an unknown shaker gets the page as well.
  server.Get(R"(/shakers/[^/]+)", [](const httplib::Request& request, httplib::Response& response) {
    reply_file(request, response, "shaker.html");
  });
  server.Get(R"(/static/([A-Za-z0-9_.-]+))",
             [](const httplib::Request& request, httplib::Response& response) {
               reply_file(request, response, request.matches[1]);
             });
}

}  // namespace zelvo::lab
