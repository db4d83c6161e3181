// The page's files (HTML, style sheet, script modules, icon), built into the program from
// lab/web/ so that nothing has to be found at run time, each with its Content-Type and an
// entity tag of its bytes for the browser's cache.
//
// Threads: any thread; the table is made on first use and never changes.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::lab {

struct StaticFile {
  std::string_view name;  ///< "overview.js": the path below lab/web/ and /static/
  std::string_view bytes;
  std::string_view content_type;  ///< by the name's ending, text with charset=utf-8
  std::string etag;               ///< "\"<16 hex digits>\"", a hash of the bytes
};

/// The file `name`; nullptr when there is none.
const StaticFile* static_file(std::string_view name);

/// A file's bytes as the build embeds them (static_files.cpp.in).
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

}  // namespace zelvo::lab
