// The program's command line: the switches, their defaults and the texts printed when the
// program stops before showing its window.
//
// Switches (each with a long form): -h/--help, -p/--comPort PORT, -sn/--serial SERIAL,
// -c/--cfgFileName FILE, -l/--logging, -s/--size 0|1|2. A switch that takes a value consumes
// the next argument; the value of a switch is always the argument after its first occurrence,
// so "-s 0 -s 2" gives size 0. -l consumes nothing.
//
// Thread safety: pure functions apart from getArgs, which may print and end the process.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zelvo::panel {

/// The command-line settings.
struct Arguments {
  /// Serial port to use instead of searching all ports.
  std::optional<std::string> com_port = std::nullopt;
  /// Serial number of the instrument to look for, unchanged (leading zeros kept).
  std::optional<std::string> serial_number = std::nullopt;
  /// Settings file read at start and written on close.
  std::string cfg_file_name = "varoncontrol.cfg";
  /// Whether the program and the device kernel write log files.
  bool logging = false;
  /// Window size: 0 (706 x 156), 1 (1059 x 234) or 2 (2118 x 468 pixels).
  int size = 1;

  bool operator==(const Arguments&) const = default;
};

/// The program ends with status 0 after printing `output` to standard output.
struct EarlyExit {
  std::string output;

  bool operator==(const EarlyExit&) const = default;
};

/// Reads `args` (the arguments after the program name) over `defaults`: the settings, or the
/// usage text (-h) or an error block followed by the usage text (a bad size, an unknown argument,
/// or a value switch standing last with no value to take).
std::variant<Arguments, EarlyExit> read_command_line(std::span<const std::string> args,
                                                     Arguments defaults = {});

/// Like read_command_line, but prints the text of an EarlyExit and ends the program with
/// status 0 instead of returning it.
Arguments getArgs(std::span<const std::string> args, Arguments arg_dict = {});

/// The port name as stored: a Windows port name "COMn" in any letter case becomes lower case
/// ("COM7" gives "com7"); any other name, such as a device path, keeps its case.
std::string port_name_from_argument(std::string_view value);

/// The usage text: nineteen lines, the long switch forms not listed.
std::string usage_text();

/// Writes usage_text() to standard output.
void usage();

}  // namespace zelvo::panel
