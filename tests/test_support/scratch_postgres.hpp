// A PostgreSQL server of the test's own (scratch_postgres.py beside this file): made in a fresh
// folder, listening on 127.0.0.1 at a free port, stopped and removed with the object. stop(),
// kill() and start() make the outages a test needs; the data and the port stay.
//
// With TLS, the server's certificate names "localhost" and is signed by ca_certificate(); every
// role but the superuser must come over TLS with its password (scram-sha-256).
//
// Errors: std::runtime_error when the server cannot be made or started (no PostgreSQL here).
// Thread safety: one object per test, used from one thread.
#pragma once

#include <filesystem>
#include <string>

#include "temp_dir.hpp"

namespace zelvo::test {

struct ScratchPostgresOptions {
  bool tls = false;
};

class ScratchPostgres {
 public:
  explicit ScratchPostgres(const ScratchPostgresOptions& options = {});
  ~ScratchPostgres();
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  /// The libpq connection string of the database "postgres" as the superuser "zelvo_admin".
  const std::string& conninfo() const noexcept { return conninfo_; }
  /// The same for another database or user (without TLS, the server trusts every local user).
  std::string conninfo(const std::string& dbname, const std::string& user) const;
  /// The port the server listens on at 127.0.0.1.
  std::string port() const;
  /// With TLS: the CA that signed the server's certificate, and one that signed nothing.
  std::filesystem::path ca_certificate() const;
  std::filesystem::path other_ca_certificate() const;

  /// Stops the server cleanly (fast shutdown).
  void stop();
  /// Ends the server at once (SIGKILL), as a crash would.
  void kill();
  /// Starts it again on the same data and port.
  void start();

 private:
  std::string run(const char* command) const;
  TempDir dir_;
  bool tls_;
  std::string conninfo_;
};

}  // namespace zelvo::test
