// The schema of the lab's central run records in PostgreSQL: the schema "zelvo_runs" with the
// tables runs, warnings and samples (the local journal's, keyed by the run id instead of a local
// key, with who shipped each run), its version, and the roles that may use it:
//
//   zelvo_ship  adds runs, their samples and warnings, and adds the end to a run it shipped
//               itself that has none yet; it cannot delete or rewrite anything.
//   zelvo_read  reads everything.
//
// Both are group roles without login: a lab grants them to the login roles of its PCs and readers
// ("GRANT zelvo_ship TO lab_pc_12"). The session user of a shipping connection is kept with each
// run it ships, so the role of a PC completes its own runs only. Pruning is the owner's: the
// administrator who ran init_central().
//
// Errors: pg::CentralError. Thread safety: as the connection's.
#pragma once

#include <cstdint>

#include "kernel/record/postgres.hpp"

namespace zelvo::kernel {

/// The version of the central schema this program writes and reads.
inline constexpr std::int64_t kCentralSchemaVersion = 1;

/// Creates the schema, its tables and roles where they are missing, and upgrades an older
/// version, in one transaction; must run as a role that may create schemas and roles (the
/// database's owner with CREATEROLE, or a superuser). Returns the version found before (0: none).
/// Throws pg::CentralError, also for a schema of a newer version.
std::int64_t init_central(pg::Connection& connection);

/// The version of the central schema; 0 when there is none. Throws pg::CentralError.
std::int64_t central_version(pg::Connection& connection);

/// Throws pg::CentralError unless the central schema has kCentralSchemaVersion ("run zelvo_runs
/// central init", or "of a newer version").
void check_central_version(pg::Connection& connection);

}  // namespace zelvo::kernel
