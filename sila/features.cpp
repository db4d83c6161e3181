// The served features and the identifier forms.
#include "sila/features.hpp"

#include <algorithm>
#include <regex>

namespace zelvo::sila {

std::vector<ServedFeature> served_features(const Features& features) {
  std::vector<ServedFeature> served{
      {.identifier = sila_service_feature, .definition = feature_definition_texts.sila_service}};
  if (features.shake) {
    served.push_back({.identifier = shaking_control_feature,
                      .definition = feature_definition_texts.shaking_control});
    served.push_back({.identifier = cancel_controller_feature,
                      .definition = feature_definition_texts.cancel_controller});
  }
  if (features.clamp) {
    served.push_back({.identifier = clamp_control_feature,
                      .definition = feature_definition_texts.clamp_control});
  }
  if (features.temperature) {
    served.push_back({.identifier = temperature_control_feature,
                      .definition = feature_definition_texts.temperature_control});
  }
  served.push_back({.identifier = device_control_feature,
                    .definition = feature_definition_texts.device_control});
  served.push_back({.identifier = simulation_controller_feature,
                    .definition = feature_definition_texts.simulation_controller});
  return served;
}

std::optional<std::string_view> find_definition(const std::vector<ServedFeature>& served,
                                                std::string_view identifier) {
  const auto found = std::find_if(served.begin(), served.end(), [&](const ServedFeature& feature) {
    return feature.identifier == identifier;
  });
  if (found == served.end()) return std::nullopt;
  return found->definition;
}

bool is_feature_identifier(std::string_view text) {
  static const std::regex form(R"([a-z][a-z.]*/[a-z][a-z.]*/[A-Z][a-zA-Z0-9]*/v[0-9]+)");
  return std::regex_match(text.begin(), text.end(), form);
}

std::string defined_error_identifier(std::string_view feature, std::string_view name) {
  return std::string(feature).append("/DefinedExecutionError/").append(name);
}

std::string parameter_identifier(std::string_view feature, std::string_view command,
                                 std::string_view parameter) {
  return std::string(feature)
      .append("/Command/")
      .append(command)
      .append("/Parameter/")
      .append(parameter);
}

}  // namespace zelvo::sila
