/*
 * Gives SQLite's C handles owners that free them and turns its result codes into returned values.
 * A Connection opens the file and makes Statements, which are bound, stepped and read; a
 * Transaction sends BEGIN, COMMIT and ROLLBACK through a connection it refers to but does not own.
 * Statements and transactions must therefore end before their connection: sqlite3_close refuses
 * with SQLITE_BUSY while a statement is not finalised. Connections are opened with NOMUTEX, so one
 * connection and its statements must not be used by two threads at once.
 */
#include "catalogue/sqlite.h"

#include <sqlite3.h>

namespace catalogue::sql {

namespace {

// The low byte of an extended code is its primary code: 266 (a read error) & 0xFF is 10,
// SQLITE_IOERR. The message is copied, so it outlives the handle.
DbError error_of(sqlite3* db, int rc) {
  return DbError{rc & 0xFF, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

}  // namespace

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement& Statement::bind(int i, double v) {
  sqlite3_bind_double(stmt_, i, v);
  return *this;
}
Statement& Statement::bind_text(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's buffer may go before the
  // statement is stepped.
  sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind_blob(int i, std::string_view v) {
  sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind_null(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}

// sqlite3_reset keeps the bound values, so they are cleared separately; a parameter not bound
// again is then NULL in the next run.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Column values can be read only after true and until the next step. After false the statement is
// reset, so another step would run it afresh with NULL parameters.
std::optional<bool> Statement::step(DbError& error) {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    reset();
    return false;
  }
  // The message is taken before the reset, which is itself a call on the same connection.
  error = error_of(db_, rc);
  reset();
  return std::nullopt;
}

DbStatus Statement::run() {
  DbError e;
  for (;;) {
    const auto r = step(e);
    if (!r) return e;
    if (!*r) return std::nullopt;
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// The pointer is fetched before the length, the order SQLite advises, since the fetch may convert
// the value. Zero bytes inside are kept; NULL and an empty blob both give an empty string.
std::string Statement::text(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::string Connection::uri(const std::string& path, Mode mode) {
  std::string out = "file:";
  // An absolute path goes after an empty authority ("file:///tmp/x.db"): "file://tmp"
  // would name a host.
  if (path.starts_with("//")) out += "//";
  // Bytes are taken as unsigned so that those from 0x80 up index the digits correctly. "a b?.db"
  // becomes "a%20b%3F.db", where the question mark can no longer start the URI's options.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  if (mode == Mode::read_only) out += "?mode=ro";
  if (mode == Mode::read_only_immutable) out += "?mode=ro&immutable=1";
  return out;
}

std::optional<Connection> Connection::open(const std::string& path, Mode mode, int busy_ms, DbError& error) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  switch (mode) {
    case Mode::read_only:
    case Mode::read_only_immutable: flags |= SQLITE_OPEN_READONLY; break;
    case Mode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri(path, mode).c_str(), &db, flags, nullptr);
  // A failed open usually still hands back a handle: it holds the message, so it is read first,
  // and it must be closed all the same.
  if (rc != SQLITE_OK) {
    error = error_of(db, rc);
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, busy_ms);
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    sqlite3_close(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close(db_); }

std::optional<Statement> Connection::prepare(std::string_view sql, DbError& error) const {
  sqlite3_stmt* s = nullptr;
  // No tail pointer is asked for, so SQL after the first statement is ignored; exec is the one
  // that runs several.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    error = error_of(db_, rc);
    sqlite3_finalize(s);
    return std::nullopt;
  }
  return Statement(db_, s);
}

DbStatus Connection::exec(const std::string& sql) const {
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return std::nullopt;
}

std::optional<std::int64_t> Connection::query_integer(std::string_view sql, DbError& error) const {
  auto s = prepare(sql, error);
  if (!s) return std::nullopt;
  const auto row = s->step(error);
  if (!row) return std::nullopt;
  // No row gives 0, which the caller cannot tell from a stored 0 or NULL; an error is nullopt.
  return *row ? s->integer(0) : 0;
}

std::optional<std::string> Connection::query_text(std::string_view sql, DbError& error) const {
  auto s = prepare(sql, error);
  if (!s) return std::nullopt;
  const auto row = s->step(error);
  if (!row) return std::nullopt;
  return *row ? s->text(0) : std::string();
}

Transaction::~Transaction() {
  if (open_) c_.exec("ROLLBACK");
}

DbStatus Transaction::begin() {
  auto e = c_.exec("BEGIN IMMEDIATE");
  // A failed BEGIN leaves open_ false, so the destructor does not roll back a transaction that was
  // never started.
  open_ = !e;
  return e;
}

DbStatus Transaction::commit() {
  auto e = c_.exec("COMMIT");
  // After a failed COMMIT, such as one that met a lock, open_ stays true and the destructor rolls
  // back.
  if (!e) open_ = false;
  return e;
}

}  // namespace catalogue::sql
