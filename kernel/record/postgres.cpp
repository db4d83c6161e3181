// The PostgreSQL connection of the central run records, on libpq.
#include "kernel/record/postgres.hpp"

#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <utility>

namespace zelvo::kernel::pg {
namespace {

// Wraps libpq's C calls in owning C++ objects and reports their failures as CentralError. A
// connection string is parsed, and turned down if it holds a password, before libpq connects; the
// name built from it is what later messages call the database. Statements send their values as
// text parameters and get text back, which Result converts when a caller asks for a number. A
// Transaction only refers to its connection, which must outlive it, and rolls back on destruction
// unless commit() succeeded.
struct FreeOptions {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, FreeOptions>;

// libpq's messages end in a newline and may run over several lines, the later ones indented
// with a tab: one line, each line break and its indent one blank.
std::string one_line(std::string_view message) {
  std::string line;
  bool breaking = false;
  for (const char c : message) {
    if (c == '\n') {
      // A break is only noted here and its blank written when the next visible character comes, so
      // "a\n\tb\n" becomes "a b" with nothing trailing.
      breaking = true;
    } else if (!(breaking && (c == '\t' || c == ' '))) {
      if (breaking && !line.empty()) line += ' ';
      breaking = false;
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

Options parse(const std::string& conninfo) {
  char* error = nullptr;
  Options options(PQconninfoParse(conninfo.c_str(), &error));
  if (!options) {
    // libpq names the part it could not read, never a value of it.
    const std::string why = error != nullptr ? one_line(error) : "out of memory";
    // Frees libpq's own string, which is why the text was copied into `why` first; null is
    // accepted.
    PQfreemem(error);
    throw CentralError("the central database's connection string cannot be read: " + why);
  }
  return options;
}

std::string value_of(const Options& options, std::string_view keyword) {
  // The array ends at an entry with a null keyword. A keyword the string does not set has a null
  // value and comes back empty, so callers cannot tell absent from empty.
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (keyword == option->keyword) return option->val != nullptr ? option->val : "";
  }
  return {};
}

/// The parameters as libpq takes them: NULL for an absent one.
std::vector<const char*> values_of(const std::vector<Parameter>& parameters) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    // Borrowed pointers: `parameters` must stay alive and unchanged until libpq has taken the
    // values. An empty string stays an empty string, distinct from NULL.
    values.push_back(parameter ? parameter->c_str() : nullptr);
  }
  return values;
}

}  // namespace

void check_conninfo(const std::string& conninfo) {
  // Only the string itself is parsed, so a password that libpq would take from its environment or
  // a file does not count here.
  if (!value_of(parse(conninfo), "password").empty()) {
    throw CentralError(
        "the central database's connection string holds a password: give it in libpq's password "
        "file (~/.pgpass, or PGPASSFILE) or service file instead, so that it appears nowhere else");
  }
}

std::string safe_name(const std::string& conninfo) {
  const Options options = parse(conninfo);
  const std::string service = value_of(options, "service");
  std::string host = value_of(options, "host");
  if (host.empty()) host = value_of(options, "hostaddr");
  const std::string user = value_of(options, "user");
  const std::string port = value_of(options, "port");
  const std::string dbname = value_of(options, "dbname");
  // "service=lab" gives "the service lab", since the host and database are then settled elsewhere;
  // "host=db port=5433 dbname=runs user=pc" gives "pc@db:5433/runs".
  if (!service.empty() && host.empty() && dbname.empty()) return "the service " + service;
  std::string name = user.empty() ? "" : user + "@";
  name += host.empty() ? "localhost" : host;
  if (!port.empty()) name += ":" + port;
  if (!dbname.empty()) name += "/" + dbname;
  return name;
}

bool is_conninfo(std::string_view database) {
  if (database.starts_with("postgresql://") || database.starts_with("postgres://")) return true;
  // key=value: a keyword of letters and underscores, then "=".
  std::size_t i = 0;
  while (i < database.size() && std::isspace(static_cast<unsigned char>(database[i]))) ++i;
  const std::size_t start = i;
  while (i < database.size() &&
         (std::islower(static_cast<unsigned char>(database[i])) || database[i] == '_')) {
    ++i;
  }
  while (i < database.size() && database[i] == ' ') ++i;
  // "host = db" passes, as blanks may precede the "=". "runs.db" stops at the dot and "/data/a=b"
  // at the slash, so both count as file paths.
  return i > start && i < database.size() && database[i] == '=';
}

void Result::Free::operator()(pg_result* result) const { PQclear(result); }

int Result::rows() const { return PQntuples(result_.get()); }

bool Result::is_null(int row, int column) const {
  return PQgetisnull(result_.get(), row, column) != 0;
}

std::string Result::text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::int64_t Result::integer(int row, int column) const {
  // Read in place: a list of many runs reads several numbers of each.
  const char* value = PQgetvalue(result_.get(), row, column);
  const char* value_end = value + PQgetlength(result_.get(), row, column);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value, value_end, number);
  // The whole field must be a number in range: "12.5" stops at the dot and throws. NULL arrives as
  // empty text and throws too, so nullable columns need optional_integer().
  if (error != std::errc() || end != value_end) {
    throw CentralError("the central database answered '" + std::string(value, value_end) +
                       "' for a number");
  }
  return number;
}

std::optional<std::int64_t> Result::optional_integer(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return integer(row, column);
}

std::optional<std::string> Result::optional_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

std::int64_t Result::changed() const {
  const std::string_view count = PQcmdTuples(result_.get());
  std::int64_t number = 0;
  // libpq gives an empty string for a statement that counts no rows; parsing then fails and leaves
  // the 0.
  std::from_chars(count.data(), count.data() + count.size(), number);
  return number;
}

Connection::Connection(const std::string& conninfo, const ConnectionOptions& options)
    : name_((check_conninfo(conninfo), safe_name(conninfo))) {
  const std::string timeout = std::to_string(options.connect_timeout.count());
  // Ours first: what the connection string says comes after and wins.
  const char* keywords[] = {
      "connect_timeout",     "application_name", "keepalives", "keepalives_idle",
      "keepalives_interval", "keepalives_count", "dbname",     nullptr};
  // Pairs with `keywords` by position, both ended by null. A silent peer is noticed after about 30
  // + 3 * 10 = 60 s.
  const char* values[] = {
      timeout.c_str(), options.application_name.c_str(), "1", "30", "10", "3", conninfo.c_str(),
      nullptr};
  // With expand_dbname set, libpq reads the dbname value as a whole connection string instead of a
  // database's name.
  conn_ = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
  if (conn_ == nullptr) throw CentralError("cannot reach the central database " + name_);
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = one_line(PQerrorMessage(conn_));
    // The destructor does not run when a constructor throws, so the handle is released here, after
    // its message was copied.
    PQfinish(conn_);
    conn_ = nullptr;
    throw CentralError("cannot reach the central database " + name_ + ": " + why);
  }
  // SET takes no bound parameters, set_config() does; false keeps the value for the session, not
  // just one transaction.
  execute("SELECT set_config('statement_timeout', $1, false)",
          {std::to_string(options.statement_timeout.count())});
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

// Leaves null in the source, so that only one of the two destructors closes the connection.
Connection::Connection(Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), name_(std::move(other.name_)) {}

Result Connection::execute(std::string_view sql, std::initializer_list<Parameter> parameters) {
  return execute(sql, std::vector<Parameter>(parameters));
}

Result Connection::execute(std::string_view sql, const std::vector<Parameter>& parameters) {
  const std::vector<const char*> values = values_of(parameters);
  const std::string text(sql);
  // No parameter types are given, so the server infers them from the SQL, hence casts such as
  // $2::bigint[]. This call takes a single statement; several need execute_script().
  pg_result* result = PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, /*resultFormat=*/0);
  const auto status = PQresultStatus(result);
  // A null result also reads as a fatal error. fail() frees the result, so it is wrapped in a
  // Result only after this check.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("a statement failed", result);
  return Result(result);
}

void Connection::for_each_row(std::string_view sql, const std::vector<Parameter>& parameters,
                              const std::function<void(const Result&)>& row) {
  const std::vector<const char*> values = values_of(parameters);
  const std::string text(sql);
  if (PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                        values.data(), nullptr, nullptr, /*resultFormat=*/0) == 0) {
    fail("a statement failed", nullptr);
  }
  // Must come right after the send and before the first PQgetResult(), or the rows arrive as one
  // result held in memory.
  PQsetSingleRowMode(conn_);
  // Every result is read to the end, so that the connection is ready for the next statement
  // whatever happens to one of them.
  std::exception_ptr thrown;
  pg_result* failed = nullptr;
  while (pg_result* result = PQgetResult(conn_)) {
    const auto status = PQresultStatus(result);
    if (status == PGRES_SINGLE_TUPLE && !thrown && failed == nullptr) {
      const Result one(result);
      try {
        // The row is freed after this call, so the callback must copy what it keeps, and it cannot
        // run another statement on this connection meanwhile.
        row(one);
      } catch (...) {
        thrown = std::current_exception();
      }
    } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && failed == nullptr) {
      // Kept unfreed for fail(), which reads and clears it after the loop.
      failed = result;
    } else {
      PQclear(result);
    }
  }
  // A database error takes precedence over an exception from the callback.
  if (failed != nullptr) fail("a statement failed", failed);
  if (thrown) std::rethrow_exception(thrown);
}

void Connection::execute_script(std::string_view sql) {
  const std::string text(sql);
  // PQexec() accepts several statements split by semicolons, without parameters, and runs them as
  // one transaction unless the script has its own BEGIN or COMMIT.
  pg_result* result = PQexec(conn_, text.c_str());
  const auto status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("a script failed", result);
  PQclear(result);
}

// Tells the state libpq last saw, without asking the server, so a connection cut since then can
// still look usable.
bool Connection::usable() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

// Takes over `result`, frees it and always throws.
void Connection::fail(std::string_view what, pg_result* result) const {
  std::string sqlstate;
  std::string why;
  if (result != nullptr) {
    if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) sqlstate = state;
    why = one_line(PQresultErrorMessage(result));
    PQclear(result);
  }
  // Without a server's answer the connection's message is used and the SQLSTATE stays empty, which
  // the shipper treats as unreachable.
  if (why.empty()) why = one_line(PQerrorMessage(conn_));
  throw CentralError(std::string(what) + " on the central database " + name_ + ": " + why,
                     sqlstate);
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // If BEGIN throws, the object was never built and no ROLLBACK follows.
  connection_.execute("BEGIN");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    connection_.execute("ROLLBACK");
  } catch (const CentralError&) {
    // A lost connection has rolled the transaction back on its own.
  }
}

void Transaction::commit() {
  connection_.execute("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still tries a ROLLBACK.
  open_ = false;
}

}  // namespace zelvo::kernel::pg
