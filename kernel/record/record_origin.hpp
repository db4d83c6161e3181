// Where the run records live and what names this process in them: the database's default path,
// the login name, the host, and a token that tells whether the process that wrote an open
// record still runs (so that the run of a program that died can be marked unknown).
//
// Thread safety: any thread; they read the environment and /proc.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::kernel {

/// The run-record database: $ZELVO_RUNS_DB when set, else $XDG_DATA_HOME/zelvo/runs.sqlite,
/// else ~/.local/share/zelvo/runs.sqlite. Empty when none of these variables is set.
std::string runs_database_path();

/// The central database the run records are shipped to: $ZELVO_RUNS_CENTRAL (a libpq connection
/// string); empty when it is not set.
std::string runs_central_conninfo();

/// The name of this program as it was started ("zelvo_sila_server", "python3", "VaronControl").
std::string program_name();

/// The login name of this process's user, or its numeric id when it has no name.
std::string login_name();

/// The name of this machine.
std::string host_name();

/// Names this process for as long as it runs: the boot, its id and its start time.
std::string process_token();

/// Whether the process of `token` (made by process_token() on this machine) still runs; false
/// after the machine was restarted or when the id now belongs to another process.
bool process_alive(std::string_view token);

}  // namespace zelvo::kernel
