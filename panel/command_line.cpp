// Scanning the command line.
#include "panel/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

namespace zelvo::panel {
namespace {

// Turns the argument list into settings in one pass from left to right. Each argument in switch
// position is looked up by its exact text in a table that maps short and long forms to one switch.
// The pass stops at the first help switch or error and returns the text to print; otherwise it
// returns the defaults with the given values written over them. Only getArgs() prints that text
// and ends the process.
enum class Switch { help, port, serial, cfg_file, logging, size };

struct SwitchText {
  std::string_view text;
  Switch which;
};

constexpr SwitchText kSwitches[] = {
    {"-h", Switch::help},     {"--help", Switch::help},
    {"-p", Switch::port},     {"--comPort", Switch::port},
    {"-sn", Switch::serial},  {"--serial", Switch::serial},
    {"-c", Switch::cfg_file}, {"--cfgFileName", Switch::cfg_file},
    {"-l", Switch::logging},  {"--logging", Switch::logging},
    {"-s", Switch::size},     {"--size", Switch::size},
};

std::optional<Switch> find_switch(std::string_view argument) {
  for (const auto& entry : kSwitches) {
    if (entry.text == argument) {
      return entry.which;
    }
  }
  return std::nullopt;
}

EarlyExit error_block(std::string_view message, std::size_t stars) {
  const std::string line(stars, '*');
  return {"\n\n" + line + "\n" + std::string(message) + "\n" + line + "\n" + usage_text()};
}

EarlyExit unknown_parameter() { return error_block("ERROR: Unknown parameter", 28); }

EarlyExit bad_size() { return error_block("ERROR: Size value need to be 0, 1 or 2", 43); }

}  // namespace

std::string port_name_from_argument(std::string_view value) {
  // std::isdigit is undefined for negative char values, so bytes above 127 need the cast.
  const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::string name(value);
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  // At least one digit must follow "com": "COM7" is lowered, while "COM" and "COM7a" keep their
  // case.
  const bool windows_port = lower.size() > 3 && lower.starts_with("com") &&
                            std::all_of(lower.begin() + 3, lower.end(), is_digit);
  return windows_port ? lower : name;
}

std::variant<Arguments, EarlyExit> read_command_line(std::span<const std::string> args,
                                                     Arguments defaults) {
  Arguments result = std::move(defaults);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto which = find_switch(args[i]);
    if (!which) {
      return unknown_parameter();
    }
    if (*which == Switch::help) {
      return EarlyExit{usage_text()};
    }
    if (*which == Switch::logging) {
      result.logging = true;
      continue;
    }
    // Keeps the read of first + 1 below inside the list: first is at or before i, and i is not the
    // last argument.
    if (i + 1 == args.size()) {
      return unknown_parameter();
    }
    // The value follows the first occurrence of the same switch text; the next argument is
    // consumed either way.
    const auto first = std::find(args.begin(), args.end(), args[i]);
    // The search compares texts, not switches: in "-s 0 --size 2" each form finds its own value,
    // and the later one, 2, wins.
    const std::string& value = *(first + 1);
    ++i;
    switch (*which) {
      case Switch::port:
        result.com_port = port_name_from_argument(value);
        break;
      case Switch::serial:
        result.serial_number = value;
        break;
      case Switch::cfg_file:
        result.cfg_file_name = value;
        break;
      case Switch::size:
        if (value != "0" && value != "1" && value != "2") {
          return bad_size();
        }
        // The check above leaves exactly one digit, so '2' - '0' gives 2.
        result.size = value[0] - '0';
        break;
      case Switch::help:
      case Switch::logging:
        break;
    }
  }
  return result;
}

Arguments getArgs(std::span<const std::string> args, Arguments arg_dict) {
  auto outcome = read_command_line(args, std::move(arg_dict));
  if (auto* stop = std::get_if<EarlyExit>(&outcome)) {
    std::cout << stop->output << std::flush;
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(0);
  }
  return std::get<Arguments>(std::move(outcome));
}

}  // namespace zelvo::panel
