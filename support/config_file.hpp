// Reading a configuration file of a program into the options it stands for, in the order of its
// lines, for the program's command line to apply at the place of the file's option. The program
// gives the table of its keys (ConfigSyntax); the format and its errors are the same for all.
//
// Format: one setting per line, `key = value`, the key one of the table's. Blanks (spaces and
// tabs) around the key and the value are dropped; a line that is blank or whose first non-blank
// character is `#` is skipped (a `#` after a value is part of the value). The value runs to the
// end of the line and may hold blanks; one pair of double or single quotes around the whole of
// it is taken off, which keeps blanks at its ends, and nothing inside is special (no escapes).
// Options without a value take `yes` or `no`. A value means what it means on the command line
// (a relative path counts from the working directory). Lines may end in CR LF. At most
// kMaxConfigFileBytes are read.
//
// Errors: ConfigFileError, "FILE:LINE: <cause>" for a line (unknown key, no `=`, no value, not
// yes or no, a key that is not repeatable given twice, a control character, another
// configuration file named), or the failure to read the file (support/bounded_file.hpp):
// "cannot read the configuration file FILE: <cause>", "the configuration file FILE is larger
// than 64 KiB", "... is not a regular file" (a folder). Thread safety: any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo::support {

/// A configuration file that cannot be read or has a wrong line. A std::invalid_argument, as
/// every fault of the command line.
class ConfigFileError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// The most bytes a configuration file may hold.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

/// What a key takes: the option's value, or yes/no for an option without one (a flag on or off).
enum class KeyTakes { value, yes_or_no };

/// One key of a configuration file.
struct ConfigKey {
  std::string_view key;     ///< as the file writes it, e.g. "grpc-port"
  std::string_view option;  ///< the command-line option it stands for, e.g. "--grpc-port"
  KeyTakes takes = KeyTakes::value;
  /// The key may stand on several lines, each adding one value (an option given repeatedly).
  bool repeatable = false;
};

/// The keys of one program's configuration files.
struct ConfigSyntax {
  /// Every key a file may set.
  std::span<const ConfigKey> keys;
  /// The keys of the options that name a configuration file, which a file may not hold.
  std::span<const std::string_view> file_keys;
};

/// The entry of `key` in `keys`; null when there is none.
const ConfigKey* find_config_key(std::span<const ConfigKey> keys, std::string_view key);

/// One line of a configuration file.
struct ConfigSetting {
  ConfigKey key;
  /// The value of a key that takes one; yes (true) or no (false) for one that takes yes/no.
  std::variant<std::string, bool> value;
  /// "FILE:LINE", for the errors of the value.
  std::string where;
};

struct ConfigFileOptions {
  /// A file that does not exist has no settings, instead of being an error (a file that exists
  /// but cannot be read, or a link to a missing file, is one all the same).
  bool if_present = false;
};

/// The settings of the configuration file at `path`, in the order of its lines.
std::vector<ConfigSetting> read_config_file(const std::filesystem::path& path,
                                            const ConfigSyntax& syntax,
                                            const ConfigFileOptions& options = {});

}  // namespace zelvo::support
