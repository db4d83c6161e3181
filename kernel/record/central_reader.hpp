// CentralReader: the run records of the lab's central database (central_schema.hpp), read
// through RunRecords (run_records.hpp), so that zelvo_runs and the Python module read the lab as
// they read a PC's file: the same records for the same runs, in the same order.
//
// An open run reads as the central database holds it, "running", until its end is shipped. A
// reader cannot tell from here whether a program on another PC still runs (a process token
// names a process on its own machine only, and two PCs may share a host name); the PC's journal
// marks a run of a program that is gone unknown at its next writer's start, and that end is
// shipped as any other. So the lab's records read the same from every PC, and never call a run
// that is still going unknown.
//
// Opened to read, the session is read-only (default_transaction_read_only): nothing is changed.
// Pruning deletes within one statement, so all or nothing; it needs the right to delete, which
// only the records' administrator has.
//
// Errors: pg::CentralError. Thread safety: one reader belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/record/postgres.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/run_records.hpp"

namespace zelvo::kernel {

class CentralReader final : public RunRecords {
 public:
  /// Connects to `conninfo` (a password in it is refused: pg::check_conninfo) and checks the
  /// schema's version (check_central_version). Throws pg::CentralError, also when the server
  /// does not answer within the connection's connect_timeout.
  explicit CentralReader(const std::string& conninfo, RecordAccess access = RecordAccess::read,
                         const pg::ConnectionOptions& options = {});

  std::vector<RunRecord> list(const RunFilter& filter) override;
  std::optional<RunRecord> find(std::string_view id) override;
  std::vector<RunRecord> read(const RunFilter& filter) override;
  /// Throws pg::CentralError ("only the records' administrator may prune ...") for a role that
  /// may not delete the records, and for a reader opened to read only.
  std::size_t prune(std::int64_t before_ms) override;

 private:
  /// Adds their warnings and samples to `runs`, which are those whose id is `which` (an SQL
  /// condition on the id with `parameters`).
  void add_details(std::vector<RunRecord>& runs, const std::string& which,
                   const std::vector<pg::Parameter>& parameters);
  pg::Connection connection_;
};

}  // namespace zelvo::kernel
