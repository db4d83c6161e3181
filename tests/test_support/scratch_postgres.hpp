// A PostgreSQL server of the test's own (scratch_postgres.py beside this file): made in a fresh
// folder, listening on 127.0.0.1 at a free port, stopped and removed with the object. stop(),
// kill() and start() make the outages a test needs; the data and the port stay.
//
// Errors: std::runtime_error when the server cannot be made or started (no PostgreSQL here).
// Thread safety: one object per test, used from one thread.
#pragma once

#include <string>

#include "temp_dir.hpp"

namespace zelvo::test {

class ScratchPostgres {
 public:
  ScratchPostgres();
  ~ScratchPostgres();
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  /// The libpq connection string of the database "postgres" as the superuser "zelvo_admin".
  const std::string& conninfo() const noexcept { return conninfo_; }
  /// The same for another database or user (the server trusts every local user).
  std::string conninfo(const std::string& dbname, const std::string& user) const;

  /// Stops the server cleanly (fast shutdown).
  void stop();
  /// Ends the server at once (SIGKILL), as a crash would.
  void kill();
  /// Starts it again on the same data and port.
  void start();

 private:
  std::string run(const char* command) const;
  TempDir dir_;
  std::string conninfo_;
};

}  // namespace zelvo::test
