// The schema of the lab's central run records in PostgreSQL: the schema "zelvo_runs" with the
// tables runs, warnings and samples (the local journal's, keyed by the run id instead of a local
// key, with who shipped each run), its version, and the roles that may use it:
//
//   zelvo_ship  adds runs, and samples, warnings and the end to a run it shipped itself (the end
//               once); it cannot delete or rewrite anything, nor add to another role's run.
//   zelvo_read  reads everything.
//
// Both are group roles without login: a lab grants them to the login roles of its PCs and readers
// ("GRANT zelvo_ship TO lab_pc_12"). The database stamps each run with the session user that
// shipped it (shipped_by_role), when (shipped_at) and when its end arrived (completed_at),
// whatever the shipper sends for them; so the role of a PC completes its own runs only, and
// programs that share a journal must share a role. Pruning is the owner's: the administrator
// who ran init_central().
//
// Errors: pg::CentralError. Thread safety: as the connection's.
#pragma once

#include <cstdint>

#include "kernel/record/postgres.hpp"

namespace zelvo::kernel {

/// The version of the central schema this program writes and reads.
inline constexpr std::int64_t kCentralSchemaVersion = 1;

/// Creates the schema, its tables and roles where they are missing, and upgrades an older
/// version, in one transaction, one init at a time (an advisory lock: a second waits, then finds
/// the schema made). Creating or upgrading needs a role that may create schemas and roles (the
/// database's owner with CREATEROLE, or a superuser); finding the schema up to date needs only
/// the right to read it. Returns the version found before (0: none; kCentralSchemaVersion:
/// nothing was done). Throws pg::CentralError: for a role without the rights (SQLSTATE 42501,
/// the message says who may), and for a schema of a newer version, which is left as it is.
std::int64_t init_central(pg::Connection& connection);

/// The version of the central schema; 0 when there is none. Throws pg::CentralError.
std::int64_t central_version(pg::Connection& connection);

/// Throws pg::CentralError unless the central schema has kCentralSchemaVersion ("run zelvo_runs
/// central init", or "of a newer version").
void check_central_version(pg::Connection& connection);

}  // namespace zelvo::kernel
