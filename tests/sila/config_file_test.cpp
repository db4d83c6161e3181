// Configuration files of zelvo_sila_server, read through the command line as the server reads
// them: what each line sets, the place of a file among the options, what is refused with its
// FILE:LINE, what is read at all, and the example file the package ships.
#include "sila/config_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "sila/command_line.hpp"
#include "sila/config_keys.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

namespace fs = std::filesystem;

// A folder of configuration files for one test.
class Files {
 public:
  /// Writes `content` as the file `name` and returns its path.
  std::string write(const std::string& name, std::string_view content) const {
    // The test of wrong lines writes the same name for each of its rows, so a second write must
    // replace the earlier content.
    dir_.write_file(name, content);
    return (dir_.path() / name).string();
  }
  // Only builds the path and creates nothing, which lets tests name files that are absent.
  fs::path path(const std::string& name) const { return dir_.path() / name; }

 private:
  // Owns the folder that every returned path points into, so a Files object has to outlive the
  // parsing of its files.
  test::TempDir dir_;
};

// The reason parse_command_line gives for `arguments`, or "accepted".
std::string refusal(const std::vector<std::string>& arguments) {
  try {
    // Errors about configuration files are expected to come back as text here too, so
    // ConfigFileError must derive from std::invalid_argument. An exception of another type passes
    // through and fails the calling test.
    parse_command_line(arguments);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "accepted";
}

TEST(config_file_test, each_key_sets_its_option_and_values_keep_their_blanks) {
  const Files files;
  // The lines mix tabs, trailing blanks, a CR LF ending and a last line without a newline. A #
  // starts a comment only as the first character after any blanks, so "server #1.pem" stays whole.
  const std::string path = files.write("server.conf",
                                       "# An instrument of the lab\n"
                                       "\n"
                                       "serial-port = /dev/zelvo/A1B2\n"
                                       "\tserial-number\t=\t'412'\n"
                                       "address=0.0.0.0   \n"
                                       "   # an indented comment\n"
                                       "grpc-port = 50100\r\n"
                                       "cert = /etc/zelvo/sila/server #1.pem\n"
                                       "key = \"  key with blanks.pem \"\n"
                                       "client-ca = \"ca.pem\n"
                                       "state-file = state.json\n"
                                       "records = /var/lib/zelvo-sila/runs.sqlite\n"
                                       "records-central = host=db.lab dbname=zelvo\n"
                                       "execution-lifetime = 60\n"
                                       "max-streams = 12\n"
                                       "log = yes");
  const auto line = parse_command_line({"--config", path});
  EXPECT_EQ(line.connect.port, "/dev/zelvo/A1B2");
  EXPECT_EQ(line.connect.serial_number, "412") << "quotes are taken off";
  EXPECT_EQ(line.server.address, "0.0.0.0");
  EXPECT_EQ(line.server.port, 50100) << "a CR LF line end";
  EXPECT_EQ(line.server.certificate, "/etc/zelvo/sila/server #1.pem") << "# is no comment there";
  // Blanks around a bare value are dropped; a matching pair of quotes is the way to keep them.
  EXPECT_EQ(line.server.private_key, "  key with blanks.pem ");
  EXPECT_EQ(line.server.client_ca, "\"ca.pem") << "a lone quote is part of the value";
  EXPECT_EQ(line.state_file, fs::path("state.json"));
  EXPECT_EQ(line.connect.records_file, fs::path("/var/lib/zelvo-sila/runs.sqlite"));
  // The line is split at its first '=', so the further ones in the connection text belong to the
  // value.
  EXPECT_EQ(line.connect.central_records, "host=db.lab dbname=zelvo");
  EXPECT_EQ(line.server.execution_lifetime, std::chrono::seconds{60});
  EXPECT_EQ(line.server.max_streams, 12);
  EXPECT_TRUE(line.log.file);
  EXPECT_FALSE(line.server.insecure);

  // Needs a file of its own, as insecure together with the cert line above would be refused.
  const auto insecure =
      parse_command_line({"--config", files.write("plain.conf", "insecure = yes")});
  EXPECT_TRUE(insecure.server.insecure);
  const auto named = parse_command_line(
      {"--config", files.write("named.conf", "name = Shaker 3, bench B\nstate-dir = /srv/z\n")});
  EXPECT_EQ(named.server.name, "Shaker 3, bench B");
  EXPECT_EQ(named.state_dir, fs::path("/srv/z"));
  EXPECT_EQ(parse_command_line({"--records", "runs.sqlite"}).connect.records_file,
            fs::path("runs.sqlite"));
  EXPECT_FALSE(parse_command_line({}).connect.records_file.has_value());
  EXPECT_EQ(parse_command_line({"--records-central", ""}).connect.central_records, "")
      << "empty: not shipped, whatever the environment says";
  // Compared with the line before, this shows why the field is an optional: an empty text is a
  // setting of its own, different from the option not being given.
  EXPECT_FALSE(parse_command_line({}).connect.central_records.has_value());
}

TEST(config_file_test, a_file_counts_at_its_place_so_later_options_override_earlier_ones) {
  const Files files;
  const std::string port = files.write("port.conf", "grpc-port = 50100\nmax-streams = 12\n");
  const std::string flags = files.write("flags.conf", "insecure = yes\nlog = yes\n");
  const std::string off = files.write("off.conf", "insecure = no\nlog = no\ngrpc-port = 50200\n");

  // Port 0 and 50100 in both orders: whichever comes last wins, with no fixed rank between file
  // and command line.
  EXPECT_EQ(parse_command_line({"--grpc-port", "0", "--config", port}).server.port, 50100);
  EXPECT_EQ(parse_command_line({"--config", port, "--grpc-port", "0"}).server.port, 0);
  // A key set twice within one file is an error, but the same key in two files is an ordinary
  // override.
  EXPECT_EQ(parse_command_line({"--config", port, "--config", off}).server.port, 50200)
      << "a key of an earlier file";
  EXPECT_EQ(parse_command_line({"--config", off, "--config", port}).server.max_streams, 12);

  // A flag on the command line can only switch on, so "no" in a later file has to store false
  // actively rather than be skipped.
  const auto switched_off = parse_command_line({"--config", flags, "--config", off});
  EXPECT_FALSE(switched_off.server.insecure) << "no switches off a flag set earlier";
  EXPECT_FALSE(switched_off.log.file);
  EXPECT_FALSE(parse_command_line({"--insecure", "--config", off}).server.insecure);
  EXPECT_TRUE(parse_command_line({"--config", off, "--insecure"}).server.insecure);

  // Options that go together are checked once everything is read.
  const std::string cert = files.write("cert.conf", "cert = c.pem\n");
  // The file alone holds half of the pair and is completed by a later option. A check at the end
  // of each file would refuse this.
  EXPECT_EQ(parse_command_line({"--config", cert, "--key", "k.pem"}).server.private_key, "k.pem");
  EXPECT_EQ(refusal({"--config", cert}), "--cert and --key go together");
  EXPECT_EQ(refusal({"--config", flags, "--cert", "c", "--key", "k"}),
            "--insecure and --cert exclude each other");
  // Only the final state counts: insecure was set by the first file and taken back by the second,
  // so the certificate no longer conflicts with it.
  EXPECT_EQ(refusal({"--config", flags, "--config", off, "--cert", "c", "--key", "k"}), "accepted");
}

TEST(config_file_test, a_wrong_line_is_refused_with_its_file_line_and_cause) {
  struct Row {
    std::string content;
    std::string reason;  // after "FILE:"
  };
  // Line numbers count comments and blank lines as well, hence 3 for the unknown key after "# one"
  // and an empty line. The \x01 literal is split in two because the hex escape would otherwise
  // take in the "b". The text with the NUL gets an explicit length of 14, since a plain C string
  // would end at the NUL and drop "b" and the newline.
  const Row rows[] = {
      {"grpc-port 50100\n", "1: missing '=' (a line is key = value)"},
      {"# one\n\nport = 50100\n", "3: unknown key 'port'"},
      {"Address = ::1\n", "1: unknown key 'Address'"},
      {"time-scale = 2\n", "1: unknown key 'time-scale'"},
      {"help = yes\n", "1: unknown key 'help'"},
      {" = 50100\n", "1: no key before '='"},
      {"cert = a.pem\nkey = k.pem\ncert = b.pem\n", "3: 'cert' is set twice (first on line 1)"},
      {"cert =\n", "1: no value for 'cert'"},
      {"log =   \n", "1: no value for 'log'"},
      {"insecure = true\n", "1: 'insecure' takes yes or no, not 'true'"},
      {"log = Yes\n", "1: 'log' takes yes or no, not 'Yes'"},
      {"config = other.conf\n", "1: a configuration file cannot name another one"},
      {"config-if-present = other.conf\n", "1: a configuration file cannot name another one"},
      {"address = a\x01"
       "b\n",
       "1: a control character in the line"},
      {std::string("address = a\0b\n", 14), "1: a control character in the line"},
      {"address = ::1\r\ngrpc-port = 5x\r\n",
       "2: grpc-port needs a number from 0 to 65535, not '5x'"},
      {"grpc-port = 65536\n", "1: grpc-port needs a number from 0 to 65535, not '65536'"},
      {"execution-lifetime = ten\n",
       "1: execution-lifetime needs a number from 1 to 604800, not 'ten'"},
      {"max-streams = 0\n", "1: max-streams needs a number from 1 to 100000, not '0'"},
      {"records = \"\"\n", "1: records needs a file name"},
  };
  const Files files;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    const std::string path = files.write("wrong.conf", row.content);
    // The whole message is compared, not a part of it, so the path, the line number and the cause
    // are all fixed.
    EXPECT_EQ(refusal({"--config", path}), path + ":" + row.reason);
    // Being optional covers only absence: a file that is there is judged just as strictly.
    EXPECT_EQ(refusal({"--config-if-present", path}), path + ":" + row.reason);
  }
  // On the command line the same complaint names the option with its dashes, where the file row
  // above has the bare key after the line number.
  EXPECT_EQ(refusal({"--records", ""}), "--records needs a file name");
  // A password in the connection text is refused with a hint at the password file, and the message
  // must not repeat the value, as it would then show up wherever the error is printed.
  const std::string password = refusal({"--records-central", "host=db.lab password=s3cret"});
  EXPECT_TRUE(password.starts_with("--records-central: ")) << password;
  EXPECT_NE(password.find("password file"), std::string::npos) << password;
  EXPECT_EQ(password.find("s3cret"), std::string::npos) << password;
  EXPECT_EQ(refusal({"--config"}), "--config needs a value");
}

TEST(config_file_test, a_missing_file_is_nothing_only_when_it_may_be_absent) {
  const Files files;
  const std::string missing = files.path("absent.conf").string();
  // Skipping the absent file must leave what earlier options set untouched, here the port.
  const auto line = parse_command_line({"--grpc-port", "50100", "--config-if-present", missing});
  EXPECT_EQ(line.server.port, 50100);
  EXPECT_EQ(refusal({"--config", missing}),
            "cannot read the configuration file " + missing + ": No such file or directory");

  // A file there that cannot be read is an error for both.
  fs::create_directory(files.path("folder.conf"));
  const std::string folder = files.path("folder.conf").string();
  // A folder exists, so even the lenient option may not treat it as absent.
  for (const char* option : {"--config", "--config-if-present"}) {
    EXPECT_EQ(refusal({option, folder}),
              "the configuration file " + folder + " is not a regular file");
  }
  // The target is never created. The link itself is present, so this counts as a file that cannot
  // be read, not as one that is absent.
  fs::create_symlink(files.path("gone.conf"), files.path("link.conf"));
  const std::string link = files.path("link.conf").string();
  EXPECT_EQ(refusal({"--config-if-present", link}),
            "cannot read the configuration file " + link + ": No such file or directory")
      << "a link to a missing file";
  // refusal() would catch any std::invalid_argument; catching the derived type here pins down
  // which class is thrown. A plain std::invalid_argument would escape and fail the test.
  try {
    parse_command_line({"--config", missing});
    ADD_FAILURE() << "accepted";
  } catch (const ConfigFileError&) {
    // main() tells it apart from a wrong option: no usage text for a file.
  }
}

TEST(config_file_test, no_more_than_64_kib_are_read) {
  const Files files;
  std::string comments;
  while (comments.size() < kMaxConfigFileBytes) comments += "# " + std::string(77, '-') + "\n";
  // The lines of 80 bytes overshoot the limit, so the text is cut one byte short of it and closed
  // with a newline, landing exactly on the limit. The shortened last line still begins with #, so
  // nothing but comments is parsed.
  comments.resize(kMaxConfigFileBytes - 1);
  comments += "\n";
  const std::string limit = files.write("limit.conf", comments);
  EXPECT_EQ(refusal({"--config", limit}), "accepted");
  // The extra byte is an empty line, valid in itself, so only the size can be the cause of the
  // refusal.
  const std::string over = files.write("over.conf", comments + "\n");
  EXPECT_EQ(refusal({"--config", over}),
            "the configuration file " + over + " is larger than 64 KiB");
  // This device never reaches an end of file and reports no useful size, so reading has to stop by
  // itself once the limit is passed. It is also no regular file, yet unlike a folder it is read.
  EXPECT_EQ(refusal({"--config-if-present", "/dev/zero"}),
            "the configuration file /dev/zero is larger than 64 KiB");
}

// The example the package installs shows every key, and no key that is not one.
TEST(config_file_test, the_example_file_shows_every_key) {
  std::ifstream example(ZELVO_SOURCE_DIR "/packaging/service/example.conf");
  // Stops the test here, since an unopened file would otherwise be reported as lacking every key.
  ASSERT_TRUE(example) << "no example file";
  // The settings are comment lines "#key = value" or "# key = value".
  const std::regex setting(R"(^# ?([a-z][a-z-]*) = )");
  std::set<std::string> shown;
  for (std::string line; std::getline(example, line);) {
    std::smatch found;
    if (!std::regex_search(line, found, setting)) continue;
    // One direction of the comparison: a key that was renamed or removed in the parser but is
    // still in the example fails here, with its line printed.
    EXPECT_NE(find_config_key(found[1].str()), nullptr) << "not a key: " << line;
    shown.insert(found[1].str());
  }
  // The other direction: a key added to the table without a line in the example fails here. Since
  // shown is a set, a key may appear in several example lines.
  for (const ConfigKey& key : config_keys()) {
    EXPECT_TRUE(shown.contains(std::string(key.key))) << "the example lacks " << key.key;
  }
}

}  // namespace
}  // namespace zelvo::sila
