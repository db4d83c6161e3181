// CentralShipper: ships the runs of the local journal (the SQLite file RunRecorder writes) to the
// lab's central PostgreSQL database (central_schema.hpp), in the background, on a thread and an
// SQLite connection of its own, so that the recorder, the instrument and its monitor never wait
// for the network.
//
// What it ships: the runs of this program (the journal's owner column is process_token()) and
// those left by programs that are gone (left_by_a_program_gone()), so that several programs
// sharing one journal do not all ship all of it, and a run of a program that died reaches the
// central database through the next one. What was shipped is kept per run in the journal's
// table shipping (record_schema.hpp): the start, the samples up to a time, the warnings up to a
// rowid, the end. A run's end is shipped once all its samples and warnings are.
//
// How: woken by the recorder after each commit (wake()), and every `poll` (1 s) for runs of
// programs gone, it reads a batch of what is not shipped yet (at most `batch_samples` samples),
// sends it in one PostgreSQL transaction (INSERT ... ON CONFLICT DO NOTHING, samples and warnings
// in bulk as array parameters; the end as an UPDATE of a run not ended yet), and then marks it
// shipped in the journal in a short write transaction. No SQLite lock is held during network
// I/O. A crash between the central commit and the mark sends the batch again, which the central
// keys (run id; run id and t_ms; run id and ordinal) store once.
//
// Faults: after any failure the connection is dropped and made again after `first_retry`
// (0.5 s), then twice as long after each further failure, at most `longest_retry` (10 s, so that a
// database back after a long outage is found soon); each connection checks the central schema's
// version first. Nothing is lost meanwhile: it stays in the journal. Each cause (the database
// cannot be reached, it has no schema of this version, it refuses this role, the journal cannot be
// read) is said once through `notify` as RecordsNotice{store = central, health = delayed}, and
// shipping that works again as {central, written}. One fault does not hold the rest up: the end
// of a run whose start another role shipped (a program of another user died, this one ships its
// run) is refused by the database, which lets only that role complete it; that end alone is
// left out, for good, and said once for the run as {central, incomplete}. Messages name the
// database by pg::safe_name() only.
//
// Threads and locks. Any thread may call wake() and drain(). `mutex_` guards the counters
// below; it is a leaf, never held while shipping. The shipper's thread is started by the
// constructor and joined by the destructor; a batch under way is finished first (its wait is
// bounded by the connection's timeouts: 5 s to connect, 20 s per statement, TCP keepalives).
// `notify` is called on the shipper's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "zelvo/records_notice.hpp"

namespace zelvo::kernel {

/// How often the shipper looks and tries.
struct ShipperTiming {
  std::chrono::milliseconds poll{1000};            ///< looks for runs of programs gone
  std::chrono::milliseconds first_retry{500};      ///< after the first failure
  std::chrono::milliseconds longest_retry{10000};  ///< the back-off's cap
};

struct ShipperOptions {
  /// The local journal (runs_database_path() for the default).
  std::string journal{};
  /// The central database's libpq connection string, without a password.
  std::string central{};
  ShipperTiming timing{};
  /// Samples sent at most in one central transaction.
  std::size_t batch_samples = 20000;
  /// Called on the shipper's thread after each central commit, before the journal is marked.
  /// Tests stop the program there; empty in the product.
  std::function<void()> after_central_commit{};
};

class CentralShipper {
 public:
  using Timing = ShipperTiming;
  using Options = ShipperOptions;
  /// Called on the shipper's thread with each change in how shipping fares.
  using Notify = std::function<void(const RecordsNotice& notice)>;

  /// Checks the connection string (pg::check_conninfo(): throws pg::CentralError, for a
  /// password too) and starts shipping.
  CentralShipper(Options options, Notify notify);
  /// Finishes a batch under way, then joins the thread. What is not shipped stays in the
  /// journal for the next program.
  ~CentralShipper();
  CentralShipper(const CentralShipper&) = delete;
  CentralShipper& operator=(const CentralShipper&) = delete;

  /// Something was committed to the journal: ships it (at once unless shipping is failing and
  /// waits for its next try).
  void wake();
  /// Blocks until a look that began after this call found nothing of its runs left to ship, or
  /// until `limit` has passed. Returns whether all was shipped.
  bool drain(std::chrono::milliseconds limit);

 private:
  struct Worker;
  void ship_loop();

  const Options options_;
  const Notify notify_;

  std::mutex mutex_;
  std::condition_variable changed_;  // with mutex_: woken, shipped, quit
  std::uint64_t wakes_ = 0;          // guarded by mutex_: wake() and drain() calls so far
  std::uint64_t shipped_up_to_ = 0;  // guarded by mutex_: wakes_ seen by the last clean look
  bool quit_ = false;                // guarded by mutex_

  std::thread thread_;  // last: starts once everything above is built
};

}  // namespace zelvo::kernel
