// A thin owner of an SQLite connection and its prepared statements, for the run records.
// Failures are RecordError with SQLite's message and the database's path. Text is valid UTF-8
// both ways: what is bound and what is read has its ill-formed bytes replaced (utf8_text.hpp),
// so that a file written before, or by another program, reads as text too.
//
// Thread safety: one connection and its statements belong to one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zelvo::kernel {

/// A run-record database failed: could not be opened, read or written.
class RecordError : public std::runtime_error {
 public:
  explicit RecordError(const std::string& what, bool busy = false)
      : std::runtime_error(what), busy_(busy) {}
  /// Another connection held a lock that SQLite would not wait for.
  bool busy() const noexcept { return busy_; }

 private:
  bool busy_;
};

class Statement;

class Database {
 public:
  enum class Mode {
    read_only,            ///< SQLITE_OPEN_READONLY: nothing is written to the file
    read_write,           ///< creates the file when there is none
    read_write_existing,  ///< fails when there is no file
  };
  /// Opens `path`. Waits up to `busy_ms` for a lock another program holds. Throws RecordError.
  Database(const std::string& path, Mode mode, int busy_ms);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  /// Executes `sql` (one or more statements without results). Throws RecordError.
  void execute(std::string_view sql);
  Statement prepare(std::string_view sql);
  /// The first column of the first row of `sql` as an integer (0 without a row).
  std::int64_t integer(std::string_view sql);
  /// The rowid of the last row inserted on this connection.
  std::int64_t last_rowid() const;
  /// Rows changed by the last statement.
  int changes() const;
  const std::string& path() const { return path_; }
  /// Throws RecordError naming `what` and SQLite's last message.
  [[noreturn]] void fail(std::string_view what) const;

 private:
  friend class Statement;
  sqlite3* db_ = nullptr;
  std::string path_;
};

/// A prepared statement; bind() counts from 1, column() from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  /// Binds `value` as text, ill-formed UTF-8 replaced by U+FFFD.
  Statement& bind(int index, std::string_view value);
  /// Binds NULL for an absent value.
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  Statement& bind_null(int index);
  /// Steps once: true while a row is there. Throws RecordError.
  bool step();
  /// Steps to the end and resets for the next bindings.
  void run();
  void reset();

  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  /// The column as text, ill-formed UTF-8 replaced by U+FFFD; empty for NULL.
  std::string text(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::optional<double> optional_real(int column) const;

 private:
  friend class Database;
  Statement(Database& database, sqlite3_stmt* statement) : db_(&database), stmt_(statement) {}
  Database* db_;
  sqlite3_stmt* stmt_;
};

/// A transaction taken at once for writing (BEGIN IMMEDIATE); rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& database);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace zelvo::kernel
