// Command line of zelvo_sila_server: every option, the defaults, and what is refused.
#include "sila/command_line.hpp"

#include <gtest/gtest.h>

namespace zelvo::sila {
namespace {

TEST(server_command_line_test, defaults_listen_on_loopback_with_tls) {
  // An empty argument list is accepted without certificate files, although insecure stays false.
  // Options that were not given stay empty optionals, which callers can tell apart from a value.
  const auto line = parse_command_line({});
  EXPECT_EQ(line.server.address, "127.0.0.1");
  EXPECT_EQ(line.server.port, 50052);
  EXPECT_FALSE(line.server.insecure);
  EXPECT_FALSE(line.server.certificate.has_value());
  EXPECT_FALSE(line.server.client_ca.has_value());
  EXPECT_FALSE(line.connect.port.has_value());
  EXPECT_EQ(line.server.max_streams, 256);
  EXPECT_FALSE(line.log.file);
  EXPECT_EQ(line.log.level, kernel::LogLevel::info);
  EXPECT_FALSE(line.help);
}

TEST(server_command_line_test, every_option_is_taken) {
  // --log is followed directly by --log-level to show that a flag takes no value: if it swallowed
  // the next word, "warning" would be left over as an option. Port 0 is the lowest number
  // accepted.
  const auto line = parse_command_line({"-p",           "/dev/ttyUSB0",
                                        "-sn",          "412",
                                        "--address",    "0.0.0.0",
                                        "--grpc-port",  "0",
                                        "--cert",       "c.pem",
                                        "--key",        "k.pem",
                                        "--client-ca",  "ca.pem",
                                        "--state-file", "s.json",
                                        "--log",        "--log-level",
                                        "warning",      "--time-scale",
                                        "2.5",          "--execution-lifetime",
                                        "60",           "--max-streams",
                                        "12",           "--name",
                                        "Bench 3"});
  EXPECT_EQ(line.connect.port, "/dev/ttyUSB0");
  EXPECT_EQ(line.connect.serial_number, "412");
  EXPECT_TRUE(line.log.file);
  EXPECT_EQ(line.log.level, kernel::LogLevel::warning);
  // 2.5 has an exact binary representation, so comparing floating-point values for equality is
  // sound here.
  EXPECT_EQ(line.connect.time_scale, 2.5);
  EXPECT_EQ(line.server.address, "0.0.0.0");
  EXPECT_EQ(line.server.port, 0);
  EXPECT_EQ(line.server.certificate, "c.pem");
  EXPECT_EQ(line.server.private_key, "k.pem");
  EXPECT_EQ(line.server.client_ca, "ca.pem");
  EXPECT_EQ(line.state_file, "s.json");
  EXPECT_EQ(line.server.execution_lifetime, std::chrono::seconds{60});
  EXPECT_EQ(line.server.max_streams, 12);
  EXPECT_EQ(line.server.name, "Bench 3");
  // Parsed on its own because --insecure next to the --cert above would be refused.
  EXPECT_TRUE(parse_command_line({"--insecure"}).server.insecure);
  EXPECT_TRUE(parse_command_line({"-h"}).help);
}

TEST(server_command_line_test, the_later_of_state_file_and_state_dir_counts) {
  const auto neither = parse_command_line({});
  EXPECT_FALSE(neither.state_file || neither.state_dir);
  // Each of the two options clears the other, so at most one is set after parsing. Both orders are
  // tried, since a fixed precedence would pass one of them and fail the other.
  const auto dir = parse_command_line({"--state-file", "s.json", "--state-dir", "/var/lib/z"});
  EXPECT_EQ(dir.state_dir, "/var/lib/z");
  EXPECT_FALSE(dir.state_file);
  const auto file = parse_command_line({"--state-dir", "/var/lib/z", "--state-file", "s.json"});
  EXPECT_EQ(file.state_file, "s.json");
  EXPECT_FALSE(file.state_dir);
}

TEST(server_command_line_test, bad_lines_are_refused_with_the_reason) {
  // Each case pairs the arguments with a part of the expected message. The numeric cases sit just
  // outside the range, such as 65536 for a port or 0 for a lifetime, and "80x" shows that digits
  // followed by other text are not read as 80. The name "\xc3" is the first byte of a two-byte
  // UTF-8 character whose second byte is absent.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--grpc-port", "65536"}, "--grpc-port needs a number from 0 to 65535"},
      {{"--grpc-port", "80x"}, "not '80x'"},
      {{"--grpc-port"}, "--grpc-port needs a value"},
      {{"--time-scale", "0"}, "--time-scale needs a positive number"},
      {{"--execution-lifetime", "0"}, "--execution-lifetime needs a number from 1 to 604800"},
      {{"--max-streams", "0"}, "--max-streams needs a number from 1 to 100000"},
      {{"--cert", "c.pem"}, "--cert and --key go together"},
      {{"--insecure", "--cert", "c", "--key", "k"}, "--insecure and --cert exclude each other"},
      {{"--client-ca", "ca.pem", "--insecure"}, "--insecure and --client-ca exclude each other"},
      {{"--client-ca"}, "--client-ca needs a value"},
      {{"--log-level", "verbose"},
       "--log-level needs debug, info, warning or error, not 'verbose'"},
      {{"--log-level"}, "--log-level needs a value"},
      {{"--port", "x"}, "unknown option '--port'"},
      {{"--name", std::string(256, 'n')},
       "--name: A server name has at most 255 characters; this one has 256."},
      {{"--name", "\xc3"}, "--name: A server name is UTF-8 text; this one is not."},
      {{"--name"}, "--name needs a value"},
  };
  for (const auto& [arguments, reason] : cases) {
    try {
      parse_command_line(arguments);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run; front() needs at least one argument in each case.
      ADD_FAILURE() << "accepted " << arguments.front();
    } catch (const std::invalid_argument& error) {
      // A substring search, because some reasons above are only the tail or the middle of the
      // message. On a mismatch the full text is printed.
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace zelvo::sila
