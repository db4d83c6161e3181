// Parsing zelvo_sim's options into a Config.
#include "sim/command_line.hpp"

#include <charconv>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace zelvo::sim {
namespace {

// Builds an Options by table lookup: an argument is tried first as a switch, then as an option
// that consumes the argument after it, and the setter found writes into the one Options under
// construction. Numeric text goes through strict helpers that throw, so parsing ends at the first
// error. Setters run in argument order: a repeated --speed-range keeps its last value, while
// --fault accumulates. The configuration is checked as a whole after the loop, so options that
// depend on each other may come in either order.
[[noreturn]] void bad(const std::string& reason) { throw std::invalid_argument(reason); }

template <typename Number>
Number number(const std::string& option, const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars stops at the first character it cannot use, so "20x" gives
  // 20 without an error and only the end pointer shows the rest. Empty text, a leading "+" or
  // space and an overflowing value set the error.
  if (error != std::errc{} || end != text.data() + text.size()) {
    bad(option + " expects a number, not \"" + text + "\"");
  }
  return value;
}

// "MIN:MAX"
template <typename Number>
std::pair<Number, Number> range(const std::string& option, const std::string& text) {
  // Splits at the first colon: "-10:99" gives -10 and 99, while "1:2:3" leaves "2:3" for the
  // second number, which is rejected. A reversed range passes here and is left to validate().
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) bad(option + " expects MIN:MAX");
  return {number<Number>(option, text.substr(0, colon)),
          number<Number>(option, text.substr(colon + 1))};
}

std::vector<int> codes(const std::string& option, const std::string& text) {
  std::vector<int> list;
  std::istringstream stream(text);
  // "102,103" gives two codes. Empty text gives an empty list and a trailing comma adds nothing,
  // but the empty item in "102,,103" is rejected by number().
  for (std::string item; std::getline(stream, item, ',');)
    list.push_back(number<int>(option, item));
  return list;
}

using Setter = std::function<void(Options&, const std::string&)>;

// The setters receive only the value, so those that can fail repeat their option's name for the
// message; keep it equal to the key.
const std::map<std::string, Setter>& valued_options() {
  static const std::map<std::string, Setter> options{
      {"--link", [](Options& o, const std::string& v) { o.link = v; }},
      {"--fault", [](Options& o, const std::string& v) { o.faults.push_back(v); }},
      {"--serial", [](Options& o, const std::string& v) { o.config.serial_number = v; }},
      {"--type", [](Options& o, const std::string& v) { o.config.type_text = v; }},
      {"--firmware", [](Options& o, const std::string& v) { o.config.firmware_version = v; }},
      {"--speed-range",
       [](Options& o, const std::string& v) {
         const auto [min, max] = range<int>("--speed-range", v);
         o.config.speed_rpm = {.min = min, .max = max};
       }},
      {"--acceleration-range",
       [](Options& o, const std::string& v) {
         const auto [min, max] = range<int>("--acceleration-range", v);
         o.config.acceleration_s = {.min = min, .max = max};
       }},
      {"--temp-range",
       [](Options& o, const std::string& v) {
         const auto [min, max] = range<double>("--temp-range", v);
         o.config.temperature_c = {.min = min, .max = max};
       }},
      {"--start-shaking",
       [](Options& o, const std::string& v) {
         o.config.start.shaking_rpm = number<int>("--start-shaking", v);
       }},
      {"--start-errors",
       [](Options& o, const std::string& v) {
         o.config.start.errors = codes("--start-errors", v);
       }},
      {"--time-scale",
       [](Options& o, const std::string& v) {
         o.config.time_scale = number<double>("--time-scale", v);
       }},
  };
  return options;
}

// Kept apart from the valued options because these setters take no value, which is how the parser
// knows not to consume the next argument.
const std::map<std::string, std::function<void(Options&)>>& switch_options() {
  static const std::map<std::string, std::function<void(Options&)>> options{
      {"--help", [](Options& o) { o.help = true; }},
      {"--no-shake", [](Options& o) { o.config.features.shake = false; }},
      {"--no-clamp", [](Options& o) { o.config.features.clamp = false; }},
      {"--no-temp", [](Options& o) { o.config.features.temperature = false; }},
      {"--start-clamp-open", [](Options& o) { o.config.start.clamp_open = true; }},
      {"--start-heater-on", [](Options& o) { o.config.start.heater_on = true; }},
      {"--start-eco", [](Options& o) { o.config.start.eco_mode = true; }},
  };
  return options;
}

}  // namespace

std::string usage() {
  // The defaults quoted here are plain text; change them together with the initializers in Config.
  return "Usage: zelvo_sim [options]\n"
         "Serves a simulated Zelvo instrument on a pseudo-terminal and prints its path.\n"
         "Control requests are read from standard input (\"help\" lists them).\n"
         "\n"
         "Options:\n"
         "  --link PATH                 place a symlink PATH to the pseudo-terminal\n"
         "  --serial DIGITS             serial number (default 00412)\n"
         "  --type TEXT                 type text after \"Z.MTP-\"\n"
         "  --firmware TEXT             firmware version\n"
         "  --no-shake, --no-clamp, --no-temp   leave out a feature\n"
         "  --speed-range MIN:MAX       speeds in rpm (default 200:3000)\n"
         "  --acceleration-range MIN:MAX   ramp seconds (default 1:30)\n"
         "  --temp-range MIN:MAX        degrees Celsius (default -10:99)\n"
         "  --start-shaking RPM         start shaking at RPM\n"
         "  --start-clamp-open          start with the clamp open\n"
         "  --start-heater-on           start with temperature control on\n"
         "  --start-eco                 start in eco mode\n"
         "  --start-errors CODE,...     start with these codes in the error list\n"
         "  --time-scale K              run the instrument K times faster (default 1)\n"
         "  --fault REQUEST             apply a control request at start (repeatable)\n"
         "  --help                      show this text\n";
}

Options parse_command_line(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (const auto flag = switch_options().find(name); flag != switch_options().end()) {
      flag->second(options);
      continue;
    }
    const auto valued = valued_options().find(name);
    // Tested before the missing value, so a mistyped option in last place is reported as unknown.
    if (valued == valued_options().end()) bad("unknown option " + name);
    if (i + 1 == arguments.size()) bad(name + " needs a value");
    // Takes the next argument whatever it looks like, so the "-10:99" after --temp-range is not
    // mistaken for an option; the increment keeps the loop from reading it again.
    valued->second(options, arguments[++i]);
  }
  // With --help an inconsistent configuration is let through, so that the caller can still show
  // the usage text. Unknown options and malformed values throw even then.
  if (!options.help) validate(options.config);
  return options;
}

}  // namespace zelvo::sim
