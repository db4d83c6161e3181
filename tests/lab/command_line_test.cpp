// The command line of zelvo_lab: what each option and configuration key sets, the defaults from
// the environment, and what is refused with which reason.
#include "lab/command_line.hpp"

#include <gtest/gtest.h>

#include "scoped_environment.hpp"
#include "temp_dir.hpp"

namespace zelvo::lab {
namespace {

using Arguments = std::vector<std::string>;

// Checks parse_command_line by the value it returns or the text of the exception it throws. The
// result is a variant: serve takes the ServeOptions out of it, other tests look for AddUser,
// ShowHelp or ShowVersion, and refusal turns a std::invalid_argument into its message. Tests of
// default paths set the XDG variables first, and the configuration tests write real files into a
// temporary directory. If the arguments lead to another alternative, serve throws
// std::bad_variant_access and the test fails.
ServeOptions serve(const Arguments& arguments) {
  return std::get<ServeOptions>(parse_command_line(arguments));
}

// The reason parse_command_line gives for `arguments`, or "accepted".
std::string refusal(const Arguments& arguments) {
  try {
    parse_command_line(arguments);
  } catch (const std::invalid_argument& error) {
    // Only std::invalid_argument counts as a refusal; another exception type escapes and fails the
    // test.
    return error.what();
  }
  // A case that should be refused but is not then fails with this word in place of the reason.
  return "accepted";
}

TEST(lab_command_line_test, options_set_what_they_name_and_defaults_come_from_the_environment) {
  // The default paths are built from these two variables, so both are fixed here to make the
  // result independent of the user's own environment: the pins file goes below the state
  // directory, the users file below the configuration directory.
  const test::ScopedEnvironment state("XDG_STATE_HOME", "/state");
  const test::ScopedEnvironment config("XDG_CONFIG_HOME", "/config");
  const ServeOptions defaults = serve({});
  EXPECT_EQ(defaults.http_address, "127.0.0.1");
  EXPECT_EQ(defaults.http_port, 8480);
  EXPECT_TRUE(defaults.discovery);
  EXPECT_FALSE(defaults.allow_control);
  EXPECT_FALSE(defaults.trust.insecure);
  EXPECT_EQ(defaults.trust.pins_file, "/state/zelvo/lab/pins.json");
  EXPECT_FALSE(defaults.records);
  EXPECT_EQ(default_users_file(), "/config/zelvo/lab/users");

  // All options are given in one call, each value differing from its default, so an option that is
  // ignored or stored in the wrong field shows up. A repeated --server adds a server instead of
  // replacing the one before. --allow-control is accepted because the HTTPS certificate, its key
  // and a users file are given as well.
  const ServeOptions set = serve({"--server",
                                  "lab-pc:50052",
                                  "--server",
                                  "[fe80::1]:50100",
                                  "--no-discovery",
                                  "--trust",
                                  "ca.pem",
                                  "--trust-announced",
                                  "--pins",
                                  "pins.json",
                                  "--client-cert",
                                  "c.pem",
                                  "--client-key",
                                  "k.pem",
                                  "--insecure",
                                  "--http-address",
                                  "0.0.0.0",
                                  "--http-port",
                                  "0",
                                  "--https-cert",
                                  "h.pem",
                                  "--https-key",
                                  "hk.pem",
                                  "--https-client-ca",
                                  "users-ca.pem",
                                  "--allow-control",
                                  "--users",
                                  "users",
                                  "--records",
                                  "host=db dbname=runs",
                                  "--log-level",
                                  "warning"});
  ASSERT_EQ(set.servers.size(), 2u);
  EXPECT_EQ(set.servers[0].address(), "lab-pc:50052");
  // The brackets only separate the IPv6 address from the port and are not part of the host.
  EXPECT_EQ(set.servers[1].host, "fe80::1");
  EXPECT_EQ(set.servers[1].port, 50100);
  EXPECT_FALSE(set.servers[1].discovered);
  EXPECT_FALSE(set.discovery);
  EXPECT_EQ(set.trust.trust_file, "ca.pem");
  EXPECT_TRUE(set.trust.trust_announced);
  EXPECT_EQ(set.trust.pins_file, "pins.json");
  EXPECT_EQ(set.trust.client_certificate, "c.pem");
  EXPECT_EQ(set.trust.client_key, "k.pem");
  EXPECT_TRUE(set.trust.insecure);
  EXPECT_EQ(set.http_address, "0.0.0.0");
  // Port 0 is valid for listening, while --server refuses it.
  EXPECT_EQ(set.http_port, 0);
  EXPECT_EQ(set.https_cert, "h.pem");
  EXPECT_EQ(set.https_key, "hk.pem");
  EXPECT_EQ(set.https_client_ca, "users-ca.pem");
  EXPECT_TRUE(set.allow_control);
  EXPECT_EQ(set.users, "users");
  EXPECT_EQ(set.records, "host=db dbname=runs");
  EXPECT_EQ(set.log_level, spdlog::level::warn);

  // Help is returned even though a valid serving option comes before it.
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_command_line({"--http-port", "1", "-h"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_command_line({"--version"})));
}

TEST(lab_command_line_test, a_wrong_option_or_combination_is_refused_with_its_reason) {
  // Each case pairs arguments with the exact reason. The port cases cover trailing text (8o) and
  // the first number above the range (65536). An IPv6 address without brackets is refused because
  // its last colon could belong to the address or to the port. In the case with --allow-control
  // before the HTTPS options, the complaint is about the missing users, so the combination is
  // judged with the later options known.
  const std::vector<std::pair<Arguments, std::string>> cases{
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--server"}, "--server needs a value"},
      {{"--server", "lab-pc"}, "--server needs HOST:PORT, not 'lab-pc'"},
      {{"--server", "fe80::1:50052"},
       "--server needs HOST:PORT, not 'fe80::1:50052' (an IPv6 address in brackets: "
       "[ADDRESS]:PORT)"},
      {{"--server", "lab-pc:0"}, "--server needs a number from 1 to 65535, not '0'"},
      {{"--http-port", "8o"}, "--http-port needs a number from 0 to 65535, not '8o'"},
      {{"--http-port", "65536"}, "--http-port needs a number from 0 to 65535, not '65536'"},
      {{"--log-level", "loud"}, "--log-level needs debug, info, warning or error, not 'loud'"},
      {{"--trust", ""}, "--trust needs a file name"},
      {{"--https-cert", "h.pem"}, "--https-cert and --https-key go together"},
      {{"--client-key", "k.pem"}, "--client-cert and --client-key go together"},
      {{"--https-client-ca", "ca.pem"}, "--https-client-ca needs --https-cert and --https-key"},
      {{"--allow-control", "--users", "u"},
       "--allow-control needs HTTPS (--https-cert and --https-key)"},
      {{"--allow-control", "--https-cert", "h", "--https-key", "k"},
       "--allow-control needs --users or --https-client-ca"},
      {{"add-user"}, "add-user needs a NAME"},
      {{"add-user", "anna", "ben"}, "add-user takes one NAME"},
      {{"add-user", "--password", "x", "anna"},
       "unknown option of add-user '--password' (the password is asked for, never given)"},
  };
  for (const auto& [arguments, reason] : cases) EXPECT_EQ(refusal(arguments), reason);
}

TEST(lab_command_line_test, add_user_names_the_user_and_the_file) {
  const test::ScopedEnvironment config("XDG_CONFIG_HOME", "/config");
  const auto plain = std::get<AddUser>(parse_command_line({"add-user", "anna"}));
  EXPECT_EQ(plain.name, "anna");
  // Without --users the name goes to the same file that default_users_file gives under this
  // configuration directory.
  EXPECT_EQ(plain.users, "/config/zelvo/lab/users");
  // Options of add-user may stand between the command and the name.
  const auto given = std::get<AddUser>(parse_command_line({"add-user", "--users", "f", "ben"}));
  EXPECT_EQ(given.name, "ben");
  EXPECT_EQ(given.users, "f");
}

TEST(lab_command_line_test, a_configuration_file_counts_at_its_place) {
  const test::TempDir dir;
  // The file uses the option names without their dashes, and switches take yes or no. The server
  // key may repeat, as on the command line. The records value contains equals signs itself, so
  // only the first one on a line separates key from value.
  dir.write_file("lab.conf",
                 "# the lab's view\n"
                 "server = pc1:50052\n"
                 "server = pc2:50052\n"
                 "no-discovery = yes\n"
                 "insecure = no\n"
                 "http-port = 9000\n"
                 "records = host=db.lab dbname=runs user=reader\n");
  const std::string file = (dir.path() / "lab.conf").string();
  // The file's settings take effect where --config stands. Port 1 comes before it and gives way to
  // 9000, and --insecure is turned off again by the file's no. The servers add up in order: pc1
  // and pc2 from the file, then pc3.
  const ServeOptions options =
      serve({"--insecure", "--http-port", "1", "--config", file, "--server", "pc3:1"});
  ASSERT_EQ(options.servers.size(), 3u);
  EXPECT_EQ(options.servers[1].host, "pc2");
  EXPECT_EQ(options.servers[2].host, "pc3");
  EXPECT_FALSE(options.discovery);
  EXPECT_FALSE(options.trust.insecure);
  EXPECT_EQ(options.http_port, 9000);
  EXPECT_EQ(options.records, "host=db.lab dbname=runs user=reader");
  // With the port after the file the command line wins, so 2 replaces 9000.
  EXPECT_EQ(serve({"--config", file, "--http-port", "2"}).http_port, 2);

  // Reasons from a file start with the line number. Setting http-port twice within one file is
  // refused, although the command line may override a file's value.
  const std::vector<std::pair<std::string, std::string>> wrong{
      {"http-port = 9000\nhttp-port = 9001\n", ":2: 'http-port' is set twice (first on line 1)"},
      {"color = blue\n", ":1: unknown key 'color'"},
      {"config = other.conf\n", ":1: a configuration file cannot name another one"},
      {"server = pc1\n", ":1: server needs HOST:PORT, not 'pc1'"},
      {"allow-control = maybe\n", ":1: 'allow-control' takes yes or no, not 'maybe'"},
  };
  for (const auto& [content, reason] : wrong) {
    dir.write_file("wrong.conf", content);
    const std::string path = (dir.path() / "wrong.conf").string();
    // The file's path comes before the line number, so the full message reads as path, line and
    // reason.
    EXPECT_EQ(refusal({"--config", path}), path + reason);
  }
  // A missing file is passed over with this option and the default port stays; with --config the
  // same missing file is refused, with the system's error text at the end.
  EXPECT_EQ(serve({"--config-if-present", (dir.path() / "none").string()}).http_port, 8480);
  EXPECT_EQ(refusal({"--config", (dir.path() / "none").string()}),
            "cannot read the configuration file " + (dir.path() / "none").string() +
                ": No such file or directory");
}

}  // namespace
}  // namespace zelvo::lab
