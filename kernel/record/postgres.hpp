// A thin owner of a PostgreSQL connection (libpq), for the lab's central run records. Every value
// goes to the server as a bound parameter (PQexecParams), never inside the SQL text.
//
// Credentials: a connection string is a libpq one ("host=db.lab port=5432 dbname=runs" or
// "postgresql://runs@db.lab/runs?sslmode=verify-full"); it may not hold a password, which belongs
// in libpq's password file (~/.pgpass, $PGPASSFILE) or service file (~/.pg_service.conf,
// $PGSERVICEFILE). So a connection string can be logged, shown in `ps` and kept in a
// configuration file; still only safe_name() of it is written anywhere.
//
// Errors: CentralError with the server's or libpq's message, which never holds a password.
// Thread safety: one connection and its results belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace zelvo::kernel::pg {

/// A central run-record database failed: could not be reached, read or written.
class CentralError : public std::runtime_error {
 public:
  CentralError(const std::string& what, std::string sqlstate = {})
      : std::runtime_error(what), sqlstate_(std::move(sqlstate)) {}
  /// The SQLSTATE of the server's error ("42501": no privilege); empty when the server did not
  /// answer (the connection failed or was lost).
  const std::string& sqlstate() const noexcept { return sqlstate_; }

 private:
  std::string sqlstate_;
};

/// Checks `conninfo` as libpq reads it: throws CentralError when it cannot be read, or when it
/// holds a password (the message says where a password goes instead, and does not repeat it).
void check_conninfo(const std::string& conninfo);

/// What a log line or an error may say of `conninfo`: "user@host:port/dbname" with the parts it
/// gives (libpq's defaults for the others are not guessed), or "the service NAME".
std::string safe_name(const std::string& conninfo);

/// Whether `database` names a central database rather than a file: "postgresql://...",
/// "postgres://..." or a key=value connection string ("host=... dbname=...").
bool is_conninfo(std::string_view database);

/// The rows a statement returned; row() and column() count from 0.
class Result {
 public:
  explicit Result(pg_result* result) : result_(result) {}
  int rows() const;
  bool is_null(int row, int column) const;
  /// The value as text; empty for NULL.
  std::string text(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  std::optional<std::int64_t> optional_integer(int row, int column) const;
  std::optional<std::string> optional_text(int row, int column) const;
  /// Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t changed() const;

 private:
  struct Free {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Free> result_;
};

/// A parameter of a statement: text as PostgreSQL reads it (a number, a time, an array literal
/// of numbers), or NULL when absent.
using Parameter = std::optional<std::string>;

struct ConnectionOptions {
  /// How long to wait for the server to answer the connection (libpq's connect_timeout).
  std::chrono::seconds connect_timeout{10};
  /// How long one statement may run on the server (statement_timeout); 0: as long as it takes.
  std::chrono::milliseconds statement_timeout{std::chrono::seconds{30}};
  /// The application_name the server shows in pg_stat_activity.
  std::string application_name = "zelvo";
};

class Connection {
 public:
  /// Connects (check_conninfo() first). TCP keepalives are switched on, so that a dead network
  /// ends a wait within about a minute. Throws CentralError.
  explicit Connection(const std::string& conninfo, const ConnectionOptions& options = {});
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Executes `sql` with `parameters` ($1, $2, ...). Throws CentralError.
  Result execute(std::string_view sql, std::initializer_list<Parameter> parameters = {});
  Result execute(std::string_view sql, const std::vector<Parameter>& parameters);
  /// Executes the query `sql` and hands `row` each row as it arrives (a Result of one row), so
  /// that a long result is read while the server still sends it. Throws CentralError, and what
  /// `row` throws once the rest of the result is read.
  void for_each_row(std::string_view sql, const std::vector<Parameter>& parameters,
                    const std::function<void(const Result&)>& row);
  /// Executes one or more statements without parameters (a schema). Throws CentralError.
  void execute_script(std::string_view sql);
  /// Whether the connection still works, as far as libpq knows without asking the server.
  bool usable() const;
  /// safe_name() of the connection string.
  const std::string& name() const { return name_; }

 private:
  [[noreturn]] void fail(std::string_view what, pg_result* result) const;
  pg_conn* conn_ = nullptr;
  std::string name_;
};

/// A transaction: BEGIN at construction, ROLLBACK at destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace zelvo::kernel::pg
