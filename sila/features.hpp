// The features this server can serve: their fully qualified identifiers, their Feature
// Definitions (built into the program) and which of them an instrument gets.
//
// Identifiers are "originator/category/Feature/vN". Everything here is constant data and pure
// functions; any thread may call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvo/shaker.hpp"

namespace zelvo::sila {

/// Fully qualified identifiers of the features.
inline constexpr std::string_view sila_service_feature = "org.silastandard/core/SiLAService/v1";
inline constexpr std::string_view shaking_control_feature =
    "com.zelvo/instruments/ShakingControl/v1";
inline constexpr std::string_view cancel_controller_feature =
    "org.silastandard/core.commands/CancelController/v1";
inline constexpr std::string_view clamp_control_feature = "com.zelvo/instruments/ClampControl/v1";
inline constexpr std::string_view device_control_feature = "com.zelvo/instruments/DeviceControl/v1";
inline constexpr std::string_view temperature_control_feature =
    "com.zelvo/instruments/TemperatureControl/v1";
inline constexpr std::string_view simulation_controller_feature =
    "org.silastandard/core/SimulationController/v1";
inline constexpr std::string_view lock_controller_feature =
    "org.silastandard/core/LockController/v1";

/// The Feature Definition texts (XML), generated from sila/features/ at build time.
struct FeatureDefinitionTexts {
  std::string_view sila_service;
  std::string_view shaking_control;
  std::string_view cancel_controller;
  std::string_view clamp_control;
  std::string_view device_control;
  std::string_view temperature_control;
  std::string_view simulation_controller;
  std::string_view lock_controller;
};
extern const FeatureDefinitionTexts feature_definition_texts;

/// One feature a server serves.
struct ServedFeature {
  std::string_view identifier;                 ///< fully qualified
  std::string_view definition;                 ///< the FDL text
  std::span<const std::string_view> commands;  ///< the identifiers of its commands
};

/// The features served for an instrument with `features`, SiLAService first: shaking and its
/// cancelling only where the instrument shakes, the clamp only where it has one, temperature
/// control only where it controls temperature; the device feature, the simulation controller
/// and the lock controller always.
std::vector<ServedFeature> served_features(const Features& features);

/// The fully qualified identifiers of the commands the server lock protects among `served`:
/// every command of every feature but SiLAService and LockController, in the order served.
std::vector<std::string> lock_protected_commands(const std::vector<ServedFeature>& served);

/// The definition of `identifier` among `served`; absent when it is not served.
std::optional<std::string_view> find_definition(const std::vector<ServedFeature>& served,
                                                std::string_view identifier);

/// Whether `text` has the form of a fully qualified feature identifier
/// (originator/category/Identifier/vN).
bool is_feature_identifier(std::string_view text);

/// "<feature>/DefinedExecutionError/<name>".
std::string defined_error_identifier(std::string_view feature, std::string_view name);
/// "<feature>/Command/<command>".
std::string command_identifier(std::string_view feature, std::string_view command);
/// "<feature>/Command/<command>/Parameter/<parameter>".
std::string parameter_identifier(std::string_view feature, std::string_view command,
                                 std::string_view parameter);

}  // namespace zelvo::sila
