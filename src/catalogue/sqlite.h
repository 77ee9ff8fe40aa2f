// A small RAII wrapper of the SQLite C library: a connection, prepared statements with
// bound parameters (never text pasted into SQL) and explicit transactions. Errors are
// values carrying SQLite's primary result code and message. Knows nothing of the
// catalogue's tables.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace catalogue::sql {

struct DbError {
  int code = 0;  // SQLite's primary result code (SQLITE_NOTADB, SQLITE_CORRUPT, ...)
  std::string message;
};
using DbStatus = std::optional<DbError>;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  ~Statement();

  // Parameters are numbered from 1.
  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, double v);
  Statement& bind_text(int i, std::string_view v);
  Statement& bind_blob(int i, std::string_view v);
  Statement& bind_null(int i);
  // Runs one step: true with a row to read, false when done; an error otherwise.
  // After done (or an error) the statement is reset and its bindings cleared.
  std::optional<bool> step(DbError& error);
  // Steps to the end, ignoring rows.
  DbStatus run();

  // Columns are numbered from 0.
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;  // text or blob bytes
  bool is_null(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  void reset();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // read_only_immutable: read-only storage, where no lock can be taken and no shared
  // memory file made: SQLite reads the file as one that nothing changes.
  enum class Mode { read_only, read_only_immutable, read_write, read_write_create };
  // Opens the file (nothing is read yet: a file that is not a database shows at the
  // first statement). Foreign keys on, a busy timeout of `busy_ms`. The path is given to
  // SQLite as a URI made of its bytes (see uri), so that no name is taken for a URI's
  // options.
  static std::optional<Connection> open(const std::string& path, Mode mode, int busy_ms, DbError& error);
  // The URI of the file at `path` for SQLite ("file:" and the path with every byte but
  // letters, digits, - . _ ~ / as %HH), with "?mode=ro" for read_only and
  // "?mode=ro&immutable=1" for read_only_immutable: the form an ATTACH takes too.
  static std::string uri(const std::string& path, Mode mode);

  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  std::optional<Statement> prepare(std::string_view sql, DbError& error) const;
  // Runs SQL without parameters (schema, pragmas, transaction control), each statement.
  DbStatus exec(const std::string& sql) const;
  // The first column of the first row of a statement without parameters.
  std::optional<std::int64_t> query_integer(std::string_view sql, DbError& error) const;
  std::optional<std::string> query_text(std::string_view sql, DbError& error) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction (the write lock is taken at once, waiting up to the
// busy timeout); ROLLBACK on destruction unless commit() succeeded.
class Transaction {
 public:
  explicit Transaction(const Connection& c) : c_(c) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  DbStatus begin();
  DbStatus commit();

 private:
  const Connection& c_;
  bool open_ = false;
};

}  // namespace catalogue::sql
