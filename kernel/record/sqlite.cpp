// The SQLite connection and statements of the run records.
#include "kernel/record/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "kernel/record/utf8_text.hpp"

namespace zelvo::kernel {

// Wraps one SQLite connection and the statements prepared on it, turning failed opens, binds,
// steps and executions into RecordError. A Database opens the file, prepare() hands out Statements
// that are bound, stepped and then read by column, and a WriteTransaction brackets writes on the
// same connection. Statements and transactions point back at their Database, so it must outlive
// them and must not be moved while they are in use. Text passes through valid_utf8() on its way in
// and out.
Database::Database(const std::string& path, Mode mode, int busy_ms) : path_(path) {
  const int flags = mode == Mode::read_only ? SQLITE_OPEN_READONLY
                    : mode == Mode::read_write_existing
                        ? SQLITE_OPEN_READWRITE
                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed;
    // it is null only when SQLite could not allocate one. The destructor does not run after a
    // throwing constructor, so the handle is closed here, after the message is copied.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw RecordError(fmt::format("{0}: {1}", path, message));
  }
  sqlite3_busy_timeout(db_, busy_ms);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

// The _v2 close puts off the real closing until remaining statements are finalized, and ignores
// the null handle of a moved-from Database.
Database::~Database() { sqlite3_close_v2(db_); }

void Database::fail(std::string_view what) const {
  const int code = sqlite3_errcode(db_);
  throw RecordError(fmt::format("{0}: {1}: {2}", path_, what, sqlite3_errmsg(db_)),
                    code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

void Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("execute");
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in `sql` is compiled; the null tail pointer drops anything after it.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    fail("prepare");
  }
  return Statement(*this, statement);
}

std::int64_t Database::integer(std::string_view sql) {
  Statement statement = prepare(sql);
  // A NULL in that column also reads as 0.
  return statement.step() ? statement.integer(0) : 0;
}

std::int64_t Database::last_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_->fail("bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) db_->fail("bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  const std::string text = valid_utf8(value);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since `text` is gone when bind() returns.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    db_->fail("bind");
  }
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_->fail("bind");
  return *this;
}

bool Statement::step() {
  const int result = sqlite3_step(stmt_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // The reset ends the failed execution so that the statement can be used again; the connection
  // keeps the error for fail() to read.
  sqlite3_reset(stmt_);
  db_->fail("step");
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the old values; clearing them makes a parameter left unbound next time
  // NULL instead of the previous row's value.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (bytes == nullptr) return {};
  // The length is asked for after the text, because fetching the text may convert the value and
  // change its size.
  return valid_utf8({bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))});
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Statement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

WriteTransaction::WriteTransaction(Database& database) : db_(database) {
  // When this throws, no transaction is open and the destructor does not run, so no ROLLBACK is
  // sent.
  db_.execute("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  try {
    db_.execute("ROLLBACK");
  } catch (const RecordError&) {
    // Nothing more to undo: SQLite has rolled back on its own.
  }
}

void WriteTransaction::commit() {
  db_.execute("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one `open_` stays true and the destructor
  // rolls back.
  open_ = false;
}

}  // namespace zelvo::kernel
