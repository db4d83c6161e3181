// The DNS-SD announcement: its TXT entries, and a server that goes on without an Avahi daemon.
#include "sila/announcement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

// The PEM text is split at its line breaks into numbered entries, ca0 onwards. The newline that
// ends the text must not add an empty ca4.
TEST(announcement_test, txt_entries_carry_the_certificate_line_by_line) {
  const AnnouncedServer server{.uuid = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
                               .port = 50052,
                               .version = "0.8.0",
                               .name = "Shaker 1",
                               .description = "A shaker",
                               .certificate_pem =
                                   "-----BEGIN CERTIFICATE-----\nMIIB\nxyz=\n"
                                   "-----END CERTIFICATE-----\n"};
  // The whole vector is compared, so order counts too: version, server_name, description, then the
  // certificate lines. The uuid and the port have no entry here.
  EXPECT_EQ(txt_entries(server),
            (std::vector<std::string>{"version=0.8.0", "server_name=Shaker 1",
                                      "description=A shaker", "ca0=-----BEGIN CERTIFICATE-----",
                                      "ca1=MIIB", "ca2=xyz=", "ca3=-----END CERTIFICATE-----"}));
  AnnouncedServer plain = server;
  // An unset certificate leaves out the ca entries altogether rather than giving an empty ca0, so
  // just the three fixed entries remain.
  plain.certificate_pem.reset();
  EXPECT_EQ(txt_entries(plain).size(), 3u);
}

TEST(announcement_test, a_name_too_long_for_an_entry_is_cut_at_a_whole_character) {
  struct Case {
    std::string name;
    std::string announced;
  };
  // The limit covers key and value together: "server_name=" takes 12 bytes, and this string fills
  // exactly what is left.
  const std::string fits(max_txt_entry_bytes - std::string("server_name=").size(), 'n');
  std::string two_byte_characters;
  // Gives 255 characters in 510 bytes, so a cut that counted characters instead of bytes would
  // leave the entry far too long.
  for (int i = 0; i < 255; ++i) two_byte_characters += "\xc3\xa9";  // é
  const Case cases[] = {
      {fits, fits},
      {fits + "n", fits},
      // 243 bytes are left after the key: 121 characters of two bytes, not half of the 122nd.
      {two_byte_characters, two_byte_characters.substr(0, 242)},
  };
  for (const auto& [name, announced] : cases) {
    // Entries 1 and 2 are picked by position, which relies on the fixed order. The 300 one-byte
    // letters of the description can be cut anywhere, so that entry must fill the limit to the
    // last byte.
    const auto entries = txt_entries({.name = name, .description = std::string(300, 'd')});
    EXPECT_EQ(entries[1], "server_name=" + announced) << name.size() << " bytes";
    EXPECT_EQ(entries[2].size(), max_txt_entry_bytes);
  }
}

TEST(announcement_test, without_a_daemon_it_warns_once_and_goes_on) {
  // A system bus that is not there, whether or not a daemon runs on this machine's.
  const test::TempDir dir;
  // Set before the announcement is constructed, so that its connection attempt meets a path in a
  // new folder where no socket exists. The variable belongs to the whole process, hence the
  // unsetenv after the block, which keeps it from later tests.
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS",
                     ("unix:path=" + (dir.path() / "bus").string()).c_str(), 1),
            0);
  // Capturing starts before the announcement exists and is read after the inner block has
  // destroyed it, so the count below covers construction and destruction alike.
  test::LogCapture log;
  {
    Announcement announcement({.uuid = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", .port = 1});
    EXPECT_FALSE(announcement.active());
    // Given up is settled: a server need not wait for it.
    EXPECT_TRUE(announcement.settled(std::chrono::milliseconds{0}));
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Not announced") != std::string::npos;
                          }),
            1)
      << testing::PrintToString(lines);
}

TEST(announcement_test, an_address_that_no_interface_holds_is_not_announced) {
  test::LogCapture log;
  {
    // TEST-NET-2: a server bound there (IP_FREEBIND) is reached on no interface of this computer.
    Announcement announcement(
        {.uuid = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", .address = "198.51.100.77", .port = 1});
    EXPECT_FALSE(announcement.active());
    // A zero timeout leaves no time for anything to happen in between: the address must already
    // have been turned down when the constructor returns.
    EXPECT_TRUE(announcement.settled(std::chrono::milliseconds{0})) << "nothing to wait for";
  }
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find(
                                       "Not announced on the network (no network interface "
                                       "holds 198.51.100.77)") != std::string::npos;
                          }),
            1)
      << testing::PrintToString(lines);
}

TEST(announcement_test, rename_and_a_renewed_certificate_change_what_is_announced) {
  // No END line and no description are given, which keeps the expected list short: an empty
  // description still yields "description=", and the certificate yields just ca0 and ca1.
  Announcement announcement({.uuid = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
                             .port = 1,
                             .name = "Shaker 1",
                             .certificate_pem = "-----BEGIN CERTIFICATE-----\nold=\n"});
  announcement.rename("Bench 3");
  announcement.set_certificate("-----BEGIN CERTIFICATE-----\nnew=\n");
  const auto txt = announcement.txt();
  // The first entry, the version, is skipped because this test sets none. The new certificate
  // replaces the old lines, so "old=" may not linger as a further entry.
  EXPECT_EQ(std::vector<std::string>(txt.begin() + 1, txt.end()),
            (std::vector<std::string>{"server_name=Bench 3", "description=",
                                      "ca0=-----BEGIN CERTIFICATE-----", "ca1=new="}));
}

}  // namespace
}  // namespace zelvo::sila
