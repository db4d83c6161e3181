// The page's routes: GET / (the overview), GET /shakers/ID (a shaker's page; it asks the API
// for the shaker itself) and GET /static/NAME (the built-in files). Each answers an
// If-None-Match that names its entity tag with 304, so that a browser revalidates cheaply and
// never keeps an old build's file.
#pragma once

#include <httplib.h>

namespace zelvo::lab {

void add_page_routes(httplib::Server& server);

}  // namespace zelvo::lab
