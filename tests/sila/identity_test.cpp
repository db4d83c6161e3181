// The server's identity: the state file that keeps UUID and name from one start to the next,
// its place for each instrument and the move of the one state file of earlier versions, the
// server name's rule, the served features with their commands, and the forms of feature
// identifiers.
#include <gtest/gtest.h>

#include <fstream>

#include "kernel/uuid.hpp"
#include "sila/features.hpp"
#include "sila/server_state.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

// The braces end the first ServerState before the second one opens the same path, so whatever
// `again` knows has come from the file. The kept name also wins over the default passed to the
// second constructor.
TEST(server_state_test, uuid_is_made_once_and_the_name_kept) {
  test::TempDir dir;
  // The folder "deep" does not exist yet: the constructor has to create the missing parents of its
  // file.
  const auto path = dir.path() / "deep" / "sila_server.json";
  std::string uuid;
  {
    ServerState state(path, "first name");
    uuid = state.uuid();
    EXPECT_TRUE(kernel::is_uuid(uuid));
    EXPECT_EQ(state.name(), "first name");
    // Quotes and a line break need escaping in JSON. Written raw they would leave a file that does
    // not parse, and such a file is replaced, which would cost the server its UUID as well as its
    // name.
    state.set_name("Shaker \"by\" the\nwindow");
  }
  ServerState again(path, "another default");
  EXPECT_EQ(again.uuid(), uuid);
  EXPECT_EQ(again.name(), "Shaker \"by\" the\nwindow");
}

// A bare file name has an empty parent path, which the code that creates folders has to cope with.
// Opening the full path afterwards finds the same UUID, so the file did land in the working
// directory.
TEST(server_state_test, a_bare_file_name_is_kept_in_the_working_directory) {
  const test::TempDir dir;
  const test::WorkingDirectory inside(dir.path());
  const ServerState state("sila_server.json", "name");
  EXPECT_EQ(ServerState(dir.path() / "sila_server.json", "other").uuid(), state.uuid());
}

TEST(server_state_test, a_file_without_a_valid_uuid_is_replaced) {
  // In turn: no JSON at all, a malformed UUID, no UUID, and JSON that is not an object. The second
  // and third hold the name "x", yet the default is expected: a name is not rescued from a file
  // whose UUID cannot be used.
  for (const std::string content :
       {"not json", "{\"uuid\": \"ABC\", \"name\": \"x\"}", "{\"name\": \"x\"}", "[]"}) {
    test::TempDir dir;
    dir.write_file("state.json", content);
    ServerState state(dir.path() / "state.json", "default");
    EXPECT_TRUE(kernel::is_uuid(state.uuid())) << content;
    EXPECT_EQ(state.name(), "default") << content;
    // Reading the path once more shows that the new UUID was written to the file and not just held
    // in memory.
    EXPECT_EQ(ServerState(dir.path() / "state.json", "other").uuid(), state.uuid()) << content;
  }
}

TEST(server_state_test, an_unwritable_folder_is_an_error_naming_the_path) {
  test::TempDir dir;
  // A regular file stands where the state's folder would have to be. This fails for every user,
  // while removed write permission would not stop a test that runs as root.
  dir.write_file("file", "in the way");
  try {
    ServerState state(dir.path() / "file" / "state.json", "name");
    FAIL() << "no error";
  } catch (const std::exception& error) {
    // The search is for the blocking path as a substring, so a message that names the whole state
    // file passes too.
    EXPECT_NE(std::string(error.what()).find((dir.path() / "file").string()), std::string::npos)
        << error.what();
  }
}

// The serial number becomes a folder name below the state folder, with the same three file names
// inside it for each instrument.
TEST(server_state_test, each_instrument_has_its_folder_and_bad_serial_numbers_none) {
  const auto place = instrument_place("/state", "412");
  EXPECT_EQ(place.state_file, "/state/412/server.json");
  EXPECT_EQ(place.certificate, "/state/412/certificate.pem");
  EXPECT_EQ(place.private_key, "/state/412/key.pem");
  // With a state file at a path of its own, certificate and key go into the same folder under
  // fixed names; the "s" of s.json plays no part in them.
  const auto beside = place_beside("/etc/zelvo/s.json");
  EXPECT_EQ(beside.certificate, "/etc/zelvo/sila_server_certificate.pem");
  EXPECT_EQ(beside.private_key, "/etc/zelvo/sila_server_key.pem");
  // As folder names these would lead to the state folder itself, to its parent, one level too deep
  // or out to a sibling: "/state/../412" is "/412". They have to throw before a path is built from
  // them.
  for (const std::string serial : {"", ".", "..", "4/12", "../412"}) {
    EXPECT_THROW(instrument_place("/state", serial), std::runtime_error) << serial;
  }
}

TEST(server_state_test, the_shared_state_file_moves_to_the_first_instrument_without_one) {
  test::TempDir dir;
  const auto shared = dir.path() / "sila_server.json";
  dir.write_file("sila_server.json", "{\"uuid\": \"5f0c1e2a-3b4c-4d5e-8f60-718293a4b5c6\"}");
  // An instrument with a state of its own keeps it, and the shared file stays.
  dir.write_file("sila/7/server.json", "own");
  // The existence of server.json decides, not its content: "own" is no valid state, and still the
  // shared file is not moved over it.
  adopt_shared_state_file(shared, instrument_place(dir.path() / "sila", "7"));
  EXPECT_TRUE(std::filesystem::exists(shared));
  EXPECT_EQ(ServerState(instrument_place(dir.path() / "sila", "7").state_file, "x").name(), "x");

  const auto first = instrument_place(dir.path() / "sila", "412");
  adopt_shared_state_file(shared, first);
  // The file is moved, not copied. A shared file left behind would give the next instrument the
  // same UUID.
  EXPECT_FALSE(std::filesystem::exists(shared));
  EXPECT_EQ(ServerState(first.state_file, "x").uuid(), "5f0c1e2a-3b4c-4d5e-8f60-718293a4b5c6");
  // The next instrument finds nothing to take.
  const auto second = instrument_place(dir.path() / "sila", "413");
  adopt_shared_state_file(shared, second);
  // With the shared file gone the call does nothing: it neither throws nor leaves an empty state
  // behind. The UUID is made later, when a ServerState opens the path.
  EXPECT_FALSE(std::filesystem::exists(second.state_file));
}

TEST(server_state_test, a_server_name_is_utf8_of_at_most_255_characters) {
  // No value means no fault; the empty name is allowed.
  EXPECT_EQ(server_name_fault(""), std::nullopt);
  EXPECT_EQ(server_name_fault(std::string(255, 'x')), std::nullopt);
  std::string accents;
  // Each "é" takes two bytes in UTF-8, so this name is 510 bytes long and still passes: the limit
  // counts characters, not bytes. One more "x" makes 256 characters in 511 bytes, and the message
  // gives the 256.
  for (int i = 0; i < 255; ++i) accents += "é";
  EXPECT_EQ(server_name_fault(accents), std::nullopt);
  EXPECT_EQ(server_name_fault(accents + "x"),
            "A server name has at most 255 characters; this one has 256.");
  EXPECT_EQ(server_name_fault("Bench \xff"), "A server name is UTF-8 text; this one is not.");
}

TEST(features_test, fully_qualified_feature_identifiers) {
  for (const std::string_view text :
       {sila_service_feature, shaking_control_feature, cancel_controller_feature}) {
    EXPECT_TRUE(is_feature_identifier(text)) << text;
  }
  // Apart from the first few, each text breaks one part of a valid identifier: a capital where a
  // lower-case letter is due or the reverse, a version without "v", without a number or with a
  // letter after it, an empty part, an underscore, or something after the version.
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
  // The fault is the slash at the very end, so the check has to get through the million characters
  // before it can refuse.
  EXPECT_FALSE(is_feature_identifier(long_name + "/core/Feature/v1/"));
}

TEST(features_test, features_are_served_where_the_instrument_has_them) {
  // Four features are served in both partial lists below, shaking brings two and temperature one;
  // the clamp accounts for the eighth.
  const auto all = served_features({.shake = true, .clamp = true, .temperature = true});
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].identifier, sila_service_feature);
  // Each definition is the one of its feature: ".../Name/v1" serves "<Identifier>Name<".
  for (const auto& feature : all) {
    // Cuts the version, then everything up to the last slash left:
    // "org.silastandard/core/SiLAService/v1" becomes "org.silastandard/core/SiLAService" and then
    // "SiLAService".
    std::string_view name = feature.identifier.substr(0, feature.identifier.rfind('/'));
    name.remove_prefix(name.rfind('/') + 1);
    EXPECT_NE(feature.definition.find("<Identifier>" + std::string(name) + "</Identifier>"),
              std::string_view::npos)
        << feature.identifier;
  }
  // Vectors compare element by element, so the expectations below fix the order of the features as
  // well as the choice.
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

// The identifiers of the commands in the Feature Definition `definition`: each <Command>'s first
// child is its <Identifier>.
std::vector<std::string_view> commands_defined(std::string_view definition) {
  // The views returned point into `definition`, which has to outlive them. A <Command> with no
  // <Identifier> after it is not handled: the search result is used unchecked.
  constexpr std::string_view command = "<Command>", identifier = "<Identifier>";
  std::vector<std::string_view> commands;
  for (auto at = definition.find(command); at != std::string_view::npos;
       at = definition.find(command, at + 1)) {
    const auto start = definition.find(identifier, at) + identifier.size();
    commands.push_back(definition.substr(start, definition.find('<', start) - start));
  }
  return commands;
}

TEST(features_test, each_features_commands_are_those_of_its_definition) {
  for (const auto& feature : served_features({.shake = true, .clamp = true, .temperature = true})) {
    // The order counts too: a feature lists its commands in the order of its definition.
    EXPECT_EQ(std::vector(feature.commands.begin(), feature.commands.end()),
              commands_defined(feature.definition))
        << feature.identifier;
  }
}

TEST(features_test, the_lock_protects_the_instrument_features_commands) {
  // SiLAService and LockController are served here as well, but none of their commands is in the
  // list. The rest follow the order of the served features, each written as feature identifier,
  // "/Command/" and name.
  const auto commands = lock_protected_commands(
      served_features({.shake = true, .clamp = false, .temperature = false}));
  EXPECT_EQ(commands,
            (std::vector<std::string>{
                "com.zelvo/instruments/ShakingControl/v1/Command/Shake",
                "com.zelvo/instruments/ShakingControl/v1/Command/StopShaking",
                "org.silastandard/core.commands/CancelController/v1/Command/CancelCommand",
                "org.silastandard/core.commands/CancelController/v1/Command/CancelAll",
                "com.zelvo/instruments/DeviceControl/v1/Command/ResetInstrument",
                "com.zelvo/instruments/DeviceControl/v1/Command/ClearWarnings",
                "org.silastandard/core/SimulationController/v1/Command/StartSimulationMode",
                "org.silastandard/core/SimulationController/v1/Command/StartRealMode",
            }));
}

}  // namespace
}  // namespace zelvo::sila
