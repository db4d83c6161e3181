// What the writer and the shipper of the run records tell about keeping them: that they cannot
// be written or shipped for now, that some were given up, and that it works again. Plain values,
// safe to copy between threads.
#pragma once

#include <string>

namespace zelvo {

/// How the run records fare.
enum class RecordsHealth {
  /// Written again after a failure; said once, after `delayed` or `incomplete`.
  written,
  /// The file cannot be written (busy, locked, full, unreadable): what was reported since is
  /// kept in memory and tried again; nothing is lost yet.
  delayed,
  /// Part of the records was given up (the fault lasted, or there was more than the memory
  /// keeps, or the program ended first): the records concerned end as "unknown" with a note,
  /// or were never written.
  incomplete,
};

/// Which store of the run records a notice is about.
enum class RecordsStore {
  /// The local journal (the SQLite file every run is written to first).
  journal,
  /// The lab's central database the journal is shipped to: `delayed` when it cannot be shipped
  /// for now (nothing is lost, it stays in the journal), `written` when it ships again.
  central,
};

/// One change in how the run records fare, said once per cause.
struct RecordsNotice {
  RecordsHealth health = RecordsHealth::written;
  std::string message;  ///< for the user: what happened, and the store's own error
  RecordsStore store = RecordsStore::journal;
};

}  // namespace zelvo
