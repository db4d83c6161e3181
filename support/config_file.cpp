// A configuration file read whole (bounded), then line by line.
#include "support/config_file.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "support/bounded_file.hpp"

namespace zelvo::support {
namespace {

constexpr std::string_view blanks = " \t";

// Returns a view into `text`, so the text must outlive it. Blank input returns early because npos
// cannot serve as an offset.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Takes off one matching outer pair only: ""a"" becomes "a", while a lone quote or a mismatched
// pair stays as written.
std::string_view unquoted(std::string_view value) {
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  return quoted ? value.substr(1, value.size() - 2) : value;
}

bool has_control_character(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char each) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(each);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Goes through the text once and throws at the first bad line, so a caller gets either every
// setting in line order or none. The views point into `text` and the key table; the settings hold
// their own copies of the values.
std::vector<ConfigSetting> settings_of(std::string_view text, const std::string& name,
                                       const ConfigSyntax& syntax) {
  std::vector<ConfigSetting> settings;
  std::map<std::string_view, std::size_t> line_of_key;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    // A last line without a newline ends at the text's size: for "a=1" end is 3 and start becomes
    // 4, which stops the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before any line is skipped, so blank and comment lines keep the reported numbers
    // true to the file.
    ++number;
    // Must come before the control character check, which would refuse the CR of a CR LF ending.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string where = name + ":" + std::to_string(number);
    const auto fault = [&](const std::string& cause) {
      return ConfigFileError(where + ": " + cause);
    };

    // Runs before comments are skipped, so a control character inside a comment is refused too.
    if (has_control_character(line)) throw fault("a control character in the line");
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) throw fault("missing '=' (a line is key = value)");
    const std::string_view written_key = trimmed(line.substr(0, equals));
    const std::string_view written_value = trimmed(line.substr(equals + 1));
    if (written_key.empty()) throw fault("no key before '='");
    // Tested before the table lookup, so such a key gets this message rather than "unknown key".
    if (std::find(syntax.file_keys.begin(), syntax.file_keys.end(), written_key) !=
        syntax.file_keys.end()) {
      throw fault("a configuration file cannot name another one");
    }
    const ConfigKey* key = find_config_key(syntax.keys, written_key);
    if (key == nullptr) throw fault("unknown key '" + std::string(written_key) + "'");
    const std::string quoted_key = "'" + std::string(key->key) + "'";
    // emplace leaves an existing entry alone, so first->second is still the line where the key
    // first stood.
    if (const auto [first, fresh] = line_of_key.emplace(key->key, number);
        !fresh && !key->repeatable) {
      throw fault(quoted_key + " is set twice (first on line " + std::to_string(first->second) +
                  ")");
    }
    // Checked before the quotes come off: `key =` is refused, while `key = ""` sets an empty
    // value.
    if (written_value.empty()) throw fault("no value for " + quoted_key);
    const std::string value(unquoted(written_value));
    if (key->takes == KeyTakes::yes_or_no) {
      // Compared after unquoting and by exact case, so "yes" in quotes is accepted and Yes is not.
      if (value != "yes" && value != "no") {
        throw fault(quoted_key + " takes yes or no, not '" + value + "'");
      }
      settings.push_back({.key = *key, .value = value == "yes", .where = where});
    } else {
      settings.push_back({.key = *key, .value = value, .where = where});
    }
  }
  return settings;
}

}  // namespace

// The result points into the caller's table and is valid only as long as that table is.
const ConfigKey* find_config_key(std::span<const ConfigKey> keys, std::string_view key) {
  const auto found = std::find_if(keys.begin(), keys.end(),
                                  [&](const ConfigKey& each) { return each.key == key; });
  return found != keys.end() ? &*found : nullptr;
}

std::vector<ConfigSetting> read_config_file(const std::filesystem::path& path,
                                            const ConfigSyntax& syntax,
                                            const ConfigFileOptions& options) {
  // A link whose target is missing is there: someone meant a file to be read.
  std::error_code unused;
  // symlink_status does not follow the link. Other failures, such as a denied folder, give a type
  // other than not_found, so they reach the read below and are reported there.
  if (options.if_present && std::filesystem::symlink_status(path, unused).type() ==
                                std::filesystem::file_type::not_found) {
    return {};
  }
  std::string text;
  try {
    // regular_only stays false, so a pipe works as a configuration file, within the default wait.
    text = read_bounded_file(path, "configuration file", {.max_bytes = kMaxConfigFileBytes});
  } catch (const std::runtime_error& failure) {
    // Rewrapped with its text unchanged, so callers can catch one type for unreadable files and
    // wrong lines alike.
    throw ConfigFileError(failure.what());
  }
  return settings_of(text, path.string(), syntax);
}

}  // namespace zelvo::support
