// The server's identity: the state file that keeps UUID and name from one start to the next,
// and the forms of feature identifiers.
#include <gtest/gtest.h>

#include <fstream>

#include "kernel/uuid.hpp"
#include "sila/features.hpp"
#include "sila/server_state.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

TEST(server_state_test, uuid_is_made_once_and_the_name_kept) {
  test::TempDir dir;
  const auto path = dir.path() / "deep" / "sila_server.json";
  std::string uuid;
  {
    ServerState state(path, "first name");
    uuid = state.uuid();
    EXPECT_TRUE(kernel::is_uuid(uuid));
    EXPECT_EQ(state.name(), "first name");
    state.set_name("Shaker \"by\" the\nwindow");
  }
  ServerState again(path, "another default");
  EXPECT_EQ(again.uuid(), uuid);
  EXPECT_EQ(again.name(), "Shaker \"by\" the\nwindow");
}

TEST(server_state_test, a_bare_file_name_is_kept_in_the_working_directory) {
  const test::TempDir dir;
  const test::WorkingDirectory inside(dir.path());
  const ServerState state("sila_server.json", "name");
  EXPECT_EQ(ServerState(dir.path() / "sila_server.json", "other").uuid(), state.uuid());
}

TEST(server_state_test, a_file_without_a_valid_uuid_is_replaced) {
  for (const std::string content :
       {"not json", "{\"uuid\": \"ABC\", \"name\": \"x\"}", "{\"name\": \"x\"}", "[]"}) {
    test::TempDir dir;
    dir.write_file("state.json", content);
    ServerState state(dir.path() / "state.json", "default");
    EXPECT_TRUE(kernel::is_uuid(state.uuid())) << content;
    EXPECT_EQ(state.name(), "default") << content;
    EXPECT_EQ(ServerState(dir.path() / "state.json", "other").uuid(), state.uuid()) << content;
  }
}

TEST(server_state_test, an_unwritable_folder_is_an_error_naming_the_path) {
  test::TempDir dir;
  dir.write_file("file", "in the way");
  try {
    ServerState state(dir.path() / "file" / "state.json", "name");
    FAIL() << "no error";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find((dir.path() / "file").string()), std::string::npos)
        << error.what();
  }
}

TEST(features_test, fully_qualified_feature_identifiers) {
  for (const std::string_view text :
       {sila_service_feature, shaking_control_feature, cancel_controller_feature}) {
    EXPECT_TRUE(is_feature_identifier(text)) << text;
  }
  for (const std::string text :
       {"", "SiLAService", "org.silastandard/core/SiLAService",
        "org.silastandard/core/silaService/v1", "org.silastandard/core/SiLAService/1",
        "Org/core/SiLAService/v1", "org.silastandard/core/SiLAService/v1/Command/X",
        "org.silastandard/core/SiLAService/v", "org.silastandard//SiLAService/v1",
        "org.silastandard/core/SiLAService/v1/", "org.silastandard/core/SiLAService/v1x",
        "org.silastandard/Core/SiLAService/v1", "org.silastandard/core/SiLA_Service/v1"}) {
    EXPECT_FALSE(is_feature_identifier(text)) << text;
  }
}

TEST(features_test, identifier_check_survives_any_length) {
  // A regular expression recursed once per character: a client's long text overflowed the stack.
  const std::string long_name(1'000'000, 'a');
  EXPECT_FALSE(is_feature_identifier(long_name));
  EXPECT_TRUE(is_feature_identifier("org.zelvo/" + long_name + "/Feature/v1"));
  EXPECT_FALSE(is_feature_identifier(long_name + "/core/Feature/v1/"));
}

TEST(features_test, features_are_served_where_the_instrument_has_them) {
  const auto all = served_features({.shake = true, .clamp = true, .temperature = true});
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].identifier, sila_service_feature);
  // Each definition is the one of its feature: ".../Name/v1" serves "<Identifier>Name<".
  for (const auto& feature : all) {
    std::string_view name = feature.identifier.substr(0, feature.identifier.rfind('/'));
    name.remove_prefix(name.rfind('/') + 1);
    EXPECT_NE(feature.definition.find("<Identifier>" + std::string(name) + "</Identifier>"),
              std::string_view::npos)
        << feature.identifier;
  }
  const auto identifiers = [](const std::vector<ServedFeature>& served) {
    std::vector<std::string_view> names;
    for (const auto& feature : served) names.push_back(feature.identifier);
    return names;
  };
  EXPECT_EQ(identifiers(served_features({.shake = false, .clamp = false, .temperature = true})),
            (std::vector{sila_service_feature, temperature_control_feature, device_control_feature,
                         simulation_controller_feature, lock_controller_feature}));
  EXPECT_EQ(identifiers(served_features({.shake = true, .clamp = false, .temperature = false})),
            (std::vector{sila_service_feature, shaking_control_feature, cancel_controller_feature,
                         device_control_feature, simulation_controller_feature,
                         lock_controller_feature}));
}

}  // namespace
}  // namespace zelvo::sila
