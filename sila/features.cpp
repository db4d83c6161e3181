// The served features and the identifier forms.
#include "sila/features.hpp"

#include <algorithm>
#include <array>

namespace zelvo::sila {
namespace {

// The commands of each feature, as its Feature Definition declares them.
constexpr std::array<std::string_view, 2> sila_service_commands{"GetFeatureDefinition",
                                                                "SetServerName"};
// The size is part of the type: a third name needs a 3 here or the array does not compile, and one
// name too few would leave an empty view that lock_protected_commands() turns into an identifier
// ending in "/Command/".
constexpr std::array<std::string_view, 2> shaking_control_commands{"Shake", "StopShaking"};
constexpr std::array<std::string_view, 2> cancel_controller_commands{"CancelCommand", "CancelAll"};
constexpr std::array<std::string_view, 2> clamp_control_commands{"LockClamp", "UnlockClamp"};
constexpr std::array<std::string_view, 2> temperature_control_commands{
    "ControlTemperature", "SwitchOffTemperatureControl"};
constexpr std::array<std::string_view, 2> device_control_commands{"ResetInstrument",
                                                                  "ClearWarnings"};
constexpr std::array<std::string_view, 2> simulation_controller_commands{"StartSimulationMode",
                                                                         "StartRealMode"};
constexpr std::array<std::string_view, 2> lock_controller_commands{"LockServer", "UnlockServer"};

}  // namespace

// The entries own nothing: identifier, definition and commands are views of constants with static
// storage, so the vector can be copied or outlive `features` freely. The order of the calls below
// is the order in which clients and lock_protected_commands() see the features.
std::vector<ServedFeature> served_features(const Features& features) {
  std::vector<ServedFeature> served{{.identifier = sila_service_feature,
                                     .definition = feature_definition_texts.sila_service,
                                     .commands = sila_service_commands}};
  // One flag brings two features, since cancelling is offered only together with shaking.
  if (features.shake) {
    served.push_back({.identifier = shaking_control_feature,
                      .definition = feature_definition_texts.shaking_control,
                      .commands = shaking_control_commands});
    served.push_back({.identifier = cancel_controller_feature,
                      .definition = feature_definition_texts.cancel_controller,
                      .commands = cancel_controller_commands});
  }
  if (features.clamp) {
    served.push_back({.identifier = clamp_control_feature,
                      .definition = feature_definition_texts.clamp_control,
                      .commands = clamp_control_commands});
  }
  if (features.temperature) {
    served.push_back({.identifier = temperature_control_feature,
                      .definition = feature_definition_texts.temperature_control,
                      .commands = temperature_control_commands});
  }
  served.push_back({.identifier = device_control_feature,
                    .definition = feature_definition_texts.device_control,
                    .commands = device_control_commands});
  served.push_back({.identifier = simulation_controller_feature,
                    .definition = feature_definition_texts.simulation_controller,
                    .commands = simulation_controller_commands});
  served.push_back({.identifier = lock_controller_feature,
                    .definition = feature_definition_texts.lock_controller,
                    .commands = lock_controller_commands});
  return served;
}

// With shaking, clamp and temperature control all present, six features of two commands each pass
// the filter and give 12 identifiers; with none of them, the device feature and the simulation
// controller still give 4. The strings are built here and owned by the result, so they do not
// depend on `served`.
std::vector<std::string> lock_protected_commands(const std::vector<ServedFeature>& served) {
  std::vector<std::string> protected_commands;
  for (const auto& feature : served) {
    // SiLAService and LockController stay open to every client.
    if (feature.identifier == sila_service_feature ||
        feature.identifier == lock_controller_feature) {
      continue;
    }
    for (const auto command : feature.commands) {
      protected_commands.push_back(command_identifier(feature.identifier, command));
    }
  }
  return protected_commands;
}

// The match is exact, version and letter case included, so ".../ShakingControl/v2" is absent where
// v1 is served. The view returned points at the definition text itself, not into `served`, and
// stays good after the vector is gone.
std::optional<std::string_view> find_definition(const std::vector<ServedFeature>& served,
                                                std::string_view identifier) {
  const auto found = std::find_if(served.begin(), served.end(), [&](const ServedFeature& feature) {
    return feature.identifier == identifier;
  });
  if (found == served.end()) return std::nullopt;
  return found->definition;
}

namespace {

// Plain range tests rather than the <cctype> functions, which depend on the locale and are
// undefined for a negative char, as a byte of UTF-8 text can be.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `part` is one `first` character followed by any number of `rest` characters.
template <class First, class Rest>
bool has_form(std::string_view part, First first, Rest rest) {
  // The empty test must come first, as front() and begin() + 1 need a character. One character
  // alone passes, because all_of over an empty range is true.
  return !part.empty() && first(part.front()) && std::all_of(part.begin() + 1, part.end(), rest);
}

}  // namespace

bool is_feature_identifier(std::string_view text) {
  // By hand, in one pass: a regular expression recursed once per character and overflowed the
  // stack of a gRPC thread on a long client text.
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  // The index runs one past the last character, so that the end of the text closes the last part
  // just as a slash does. An empty text thus has one empty part and fails the count below.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') continue;
    // Tested before the store, so a fifth part never writes past the array: "a/b/C/v1/" is refused
    // here, for the empty part after its last slash.
    if (count == parts.size()) return false;
    parts[count++] = text.substr(start, i - start);
    // After a final slash `start` equals the size, which substr() still accepts and answers with
    // an empty view.
    start = i + 1;
  }
  // With fewer than four parts the rest of the array holds empty views; "a/b/C" stops here with a
  // count of 3.
  if (count != parts.size()) return false;
  const auto lower_or_dot = [](char c) { return is_lower(c) || c == '.'; };
  const auto letter_or_digit = [](char c) { return is_lower(c) || is_upper(c) || is_digit(c); };
  // For "org.silastandard/core/LockController/v1" the parts are "org.silastandard", "core",
  // "LockController" and "v1". The size test at the end is needed because has_form() lets a bare
  // "v" through; "v12" passes, "v1a" does not.
  return has_form(parts[0], is_lower, lower_or_dot) && has_form(parts[1], is_lower, lower_or_dot) &&
         has_form(parts[2], is_upper, letter_or_digit) &&
         has_form(
             parts[3], [](char c) { return c == 'v'; }, is_digit) &&
         parts[3].size() > 1;
}

// The parts are joined as given, without a check of their form.
std::string defined_error_identifier(std::string_view feature, std::string_view name) {
  return std::string(feature).append("/DefinedExecutionError/").append(name);
}

std::string command_identifier(std::string_view feature, std::string_view command) {
  return std::string(feature).append("/Command/").append(command);
}

std::string parameter_identifier(std::string_view feature, std::string_view command,
                                 std::string_view parameter) {
  // Built on the command's identifier, so the two cannot drift apart: LockServer and Timeout give
  // ".../LockController/v1/Command/LockServer/Parameter/Timeout".
  return command_identifier(feature, command).append("/Parameter/").append(parameter);
}

}  // namespace zelvo::sila
