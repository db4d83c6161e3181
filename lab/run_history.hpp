// RunHistory: the runs of the lab's shakers as the page shows them, read from the run records (a
// local file or the lab's central database, kernel::open_run_records).
//
// Each call opens a reader of its own and closes it: a file's costs an open and a look at its
// schema (well under a millisecond), a central database's a new connection (its TLS handshake
// and login, some milliseconds to tens of them). Pages ask for the history when a person opens
// it, so no connection is kept.
//
// Errors: std::runtime_error with a message fit for the page when the records cannot be read
// (kernel::RecordError, pg::CentralError) or none are configured.
// Threads: any thread may call any member at the same time; each call has its own reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/record/run_record.hpp"

namespace zelvo::lab {

/// The most runs a shaker's history lists, the newest.
inline constexpr std::size_t kHistoryLimit = 200;

class RunHistory {
 public:
  /// `records`: a file path or a PostgreSQL connection string; absent: there is no history.
  explicit RunHistory(std::optional<std::string> records);

  /// The runs of the instrument `serial_number`, newest first, at most kHistoryLimit, without
  /// warnings and samples; none for an empty serial number (a shaker not known yet).
  std::vector<kernel::RunRecord> runs_of(const std::string& serial_number) const;
  /// The run `id` whole (warnings, samples); absent when `id` is not a whole record id (a UUID in
  /// lower case) or there is no such run.
  std::optional<kernel::RunRecord> run(std::string_view id) const;

 private:
  std::optional<std::string> records_;
};

}  // namespace zelvo::lab
