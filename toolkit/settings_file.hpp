// The settings file: a small JSON object of texts that keeps the operator's set values from one
// run of the program to the next.
//
// Reading accepts comments (// and /* */). Writing produces a fixed layout: one member per line
// indented by four spaces, keys in ascending order, ": " between key and value, the braces on
// lines of their own, ASCII only (other characters as \u escapes), no line break at the end.
// The write goes to a temporary file beside the target that is then renamed over it, so a failed
// write leaves the old file as it was. A symbolic link is written through to the file it names
// (the link stays), the file keeps its permission bits, a file without write permission is not
// replaced, and a writable file in a folder that takes no new file is rewritten in place (its
// old content put back if that write fails).
//
// Thread safety: the functions share no state; calls on different paths may run concurrently.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zelvo::toolkit {

/// The settings file cannot be read; what() is one of three messages naming the path as given:
/// "No config file at given path: <path>", "Given file (<path>) is not in valid json format",
/// "Given file (<path>) cannot be opened."
class VEZ_TK_ReadConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads the file at `path` (a regular file) and returns its top-level JSON value.
/// Throws VEZ_TK_ReadConfigError; never returns a partial result.
nlohmann::json read_config_file(const std::string& path);

/// Parses the content of a settings file; `path` is only used in the error message.
/// Throws VEZ_TK_ReadConfigError with the "not in valid json format" message.
nlohmann::json parse_config_text(std::string_view content, const std::string& path);

/// The text written for `members` (see the file comment).
std::string format_config_text(const std::map<std::string, std::string>& members);

/// Writes `members` to `path` (to the file a symbolic link there names) through a temporary file
/// and a rename, or in place when only the file is writable (see the file comment). Returns an
/// empty error code on success, otherwise the operating-system error that stopped the write
/// (permission_denied for a file without write permission); the old file, if any, is then
/// unchanged and no temporary file is left behind. Never throws for such errors.
[[nodiscard]] std::error_code write_config_file(const std::string& path,
                                                const std::map<std::string, std::string>& members);

}  // namespace zelvo::toolkit
