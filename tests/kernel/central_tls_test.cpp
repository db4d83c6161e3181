// A connection to the central database as a lab sets it up: TLS with the server's certificate
// checked against the lab's CA and its host name (sslmode=verify-full), the password in libpq's
// password file or a service file; and the refusals of a wrong CA, host name, password or password
// file, none of which repeats the password.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "kernel/record/postgres.hpp"
#include "scratch_postgres.hpp"
#include "temp_dir.hpp"

namespace zelvo::kernel {
namespace {

namespace fs = std::filesystem;

// Kept in one place, because the tests both log in with it and search the error messages for it.
constexpr std::string_view password = "Kr4ken-Tide-77";

// Each test gets a TLS server of its own, a role that logs in by password, and a password file
// that libpq finds through the environment.
class central_tls_test : public ::testing::Test {
 protected:
  void SetUp() override {
    pg::Connection(server_.conninfo())
        .execute_script("CREATE ROLE pc12 LOGIN PASSWORD '" + std::string(password) + "'");
    // Readable and writable by the owner alone, as libpq demands of a password file on Unix.
    write_password_file(password, fs::perms::owner_read | fs::perms::owner_write);
    setenv("PGPASSFILE", password_file_.c_str(), 1);
  }
  // The variable belongs to the whole process, so it would otherwise point later tests to a file
  // already deleted.
  void TearDown() override { unsetenv("PGPASSFILE"); }

  // One line in libpq's format of host, port, database, user and password. The star matches any
  // host, so the same line serves both localhost and 127.0.0.1.
  void write_password_file(std::string_view secret, fs::perms mode) const {
    dir_.write_file(password_file_.filename(),
                    "*:" + server_.port() + ":postgres:pc12:" + std::string(secret) + "\n");
    fs::permissions(password_file_, mode);
  }

  std::string conninfo(const std::string& host, const fs::path& ca,
                       const std::string& sslmode = "verify-full") const {
    // Names no password, so libpq has to find it elsewhere.
    return "host=" + host + " port=" + server_.port() +
           " dbname=postgres user=pc12 sslmode=" + sslmode + " sslrootcert=" + ca.string();
  }

  const test::ScratchPostgres server_{{.tls = true}};
  // Members are built in the order they are declared, so the directory must stay above the path
  // made from it.
  const test::TempDir dir_;
  const fs::path password_file_ = dir_.path() / "pgpass";
};

TEST_F(central_tls_test, a_verified_connection_with_the_password_in_the_password_file_works) {
  pg::Connection connection(conninfo("localhost", server_.ca_certificate()));
  // Asks the server about this very session, so the answer does not rest on what the client
  // believes: "t" is PostgreSQL's text for true.
  const auto session =
      connection.execute("SELECT ssl, session_user FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  EXPECT_EQ(session.text(0, 0), "t");
  EXPECT_EQ(session.text(0, 1), "pc12");
}

TEST_F(central_tls_test, a_service_file_may_name_the_database_and_hold_its_password) {
  // Takes the fixture's password file out of play, so that it cannot supply the password in place
  // of the service file.
  unsetenv("PGPASSFILE");
  // One key=value a line.
  std::string section = "[lab]\n" + conninfo("localhost", server_.ca_certificate()) +
                        " password=" + std::string(password) + "\n";
  // Turns the one-line connection string into the lines a service file needs. This works only
  // while no value, the certificate's path included, contains a space.
  std::replace(section.begin(), section.end(), ' ', '\n');
  dir_.write_file("pg_service.conf", section);
  const fs::path service_file = dir_.path() / "pg_service.conf";
  setenv("PGSERVICEFILE", service_file.c_str(), 1);
  pg::Connection connection("service=lab");
  unsetenv("PGSERVICEFILE");
  EXPECT_EQ(connection.name(), "the service lab");
  const auto session =
      connection.execute("SELECT ssl, session_user FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  EXPECT_EQ(session.text(0, 0), "t");
  EXPECT_EQ(session.text(0, 1), "pc12");
}

// Each case changes one thing in a connection that would otherwise work, and names a part of the
// message so that a refusal for another reason does not pass.
TEST_F(central_tls_test, a_wrong_ca_or_host_name_or_no_tls_is_refused_without_the_password) {
  struct Case {
    std::string what;
    std::string conninfo;
    std::string reason;  // a part of libpq's or the server's message
  };
  const Case cases[] = {
      {"another CA", conninfo("localhost", server_.other_ca_certificate()),
       "certificate verify failed"},
      {"another host name", conninfo("127.0.0.1", server_.ca_certificate()),
       "does not match host name \"127.0.0.1\""},
      {"no TLS", conninfo("localhost", server_.ca_certificate(), "disable"),
       "no pg_hba.conf entry"},
      {"the password in the string",
       conninfo("localhost", server_.ca_certificate()) + " password=" + std::string(password),
       "holds a password"},
  };
  for (const Case& c : cases) {
    try {
      // The connection is made and dropped within this statement; the constructor has to throw for
      // the test to reach its checks.
      pg::Connection{c.conninfo};
      ADD_FAILURE() << c.what << " was taken";
    } catch (const pg::CentralError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
      // The message may well end up in logs, so it must not repeat the password, even where the
      // string itself held it.
      EXPECT_EQ(message.find(password), std::string::npos) << c.what << ": " << message;
    }
  }
}

TEST_F(central_tls_test, a_wrong_password_or_a_password_file_others_may_read_is_refused) {
  struct Case {
    std::string what;
    std::string secret;
    fs::perms mode;
    std::string reason;
  };
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  const Case cases[] = {
      {"a wrong password", "Kr4ken-Tide-78", owner_only, "password authentication failed"},
      // libpq leaves such a file unread, as if there were none.
      {"a file others may read", std::string(password), owner_only | fs::perms::others_read,
       "no password supplied"},
  };
  for (const Case& c : cases) {
    // Writes the file anew for each case, contents and permissions both, so no case depends on the
    // one before.
    write_password_file(c.secret, c.mode);
    try {
      pg::Connection{conninfo("localhost", server_.ca_certificate())};
      ADD_FAILURE() << c.what << " was taken";
    } catch (const pg::CentralError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
      // Looks for the secret of this case, so a mistyped password must not be repeated either.
      EXPECT_EQ(message.find(c.secret), std::string::npos) << c.what << ": " << message;
    }
  }
}

}  // namespace
}  // namespace zelvo::kernel
