/*
 * Opens or creates an SQLite file of maps, finds or adds the map with the given identity, then
 * reads and adds that map's rows. open does its database checks, the making of the tables and the
 * registration of the map in one write transaction, and leaves the map's id in map_. rows and put
 * work through that id, so they touch no other map in the file. Every error comes back as one text
 * that starts with the path.
 */
#include "catalogue/map_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace catalogue {

namespace {

// How long a statement waits for another connection's lock before it fails: 10000 ms is ten
// seconds.
constexpr int busy_ms = 10000;

}  // namespace

std::variant<std::unique_ptr<MapStore>, std::string> MapStore::open(const std::string& path,
                                                                     const std::string& identity, int columns,
                                                                     int rows) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // ENOENT alone lets open go on and create the file; any other stat failure is reported.
  if (!exists && errno != ENOENT) return path + ": " + std::strerror(errno);
  // Only a regular file: SQLite would wait forever on a FIFO no one writes.
  if (exists && !S_ISREG(st.st_mode)) return path + ": not a regular file, so not a map file";
  using Mode = sql::Connection::Mode;
  sql::DbError e;
  // An existing file is opened without the create flag, so one removed since the stat gives an
  // error, not a new empty file.
  auto c = sql::Connection::open(path, exists ? Mode::read_write : Mode::read_write_create, busy_ms, e);
  if (!c) return path + ": " + e.message;
  // A file that is not a database passes the open above and fails at the first statement that
  // reads it, so code 26 is looked for here.
  auto failed = [&](const sql::DbError& err) -> std::string {
    if (err.code == 26 /* SQLITE_NOTADB */) return path + ": not a map file (not an SQLite database)";
    return path + ": " + err.message;
  };
  // The constructor is private, which rules out make_unique. store is declared before t, so on an
  // early return the rollback runs while the connection is still open.
  std::unique_ptr<MapStore> store(new MapStore(std::move(*c), path));
  sql::Transaction t(store->db_);
  // The write lock is taken before the contents are looked at: of two processes opening a new
  // file, the second waits and then finds the tables made.
  if (auto err = t.begin()) return failed(*err);
  const auto objects = store->db_.query_integer("SELECT count(*) FROM sqlite_master", e);
  if (!objects) return failed(e);
  const auto app = store->db_.query_integer("PRAGMA application_id", e);
  if (!app) return failed(e);
  const auto version = store->db_.query_integer("PRAGMA user_version", e);
  if (!version) return failed(e);
  // No objects and both numbers zero means a database not yet filled or marked, as a new file is.
  // One with tables but application id 0 fails this test and is refused by the next.
  if (*objects == 0 && *app == 0 && *version == 0) {
    const std::string schema =
        "PRAGMA application_id = " + std::to_string(map_application_id) +
        "; PRAGMA user_version = " + std::to_string(map_schema_version) +
        "; CREATE TABLE maps(id INTEGER PRIMARY KEY, identity TEXT NOT NULL UNIQUE, columns INTEGER NOT NULL, "
        "rows INTEGER NOT NULL);"
        " CREATE TABLE map_rows(map INTEGER NOT NULL REFERENCES maps(id), row INTEGER NOT NULL, points BLOB NOT NULL,"
        " PRIMARY KEY(map, row));";
    if (auto err = store->db_.exec(schema)) return failed(*err);
  } else if (*app != map_application_id) {
    return path + ": not a map file (another kind of SQLite database, such as a search's catalogue)";
  } else if (*version != map_schema_version) {
    return path + ": a map file of another version (" + std::to_string(*version) + ")";
  }
  auto find = store->db_.prepare("SELECT id, columns, rows FROM maps WHERE identity = ?", e);
  if (!find) return failed(e);
  find->bind_text(1, identity);
  const auto found = find->step(e);
  if (!found) return failed(e);
  if (*found) {
    store->map_ = find->integer(0);
    // A map stored as 100 by 50 and asked for as 100 by 60 is refused; it is neither resized nor
    // stored a second time.
    if (find->integer(1) != columns || find->integer(2) != rows) {
      return path + ": holds this map with another number of points";
    }
    while (true) {  // to the end, so the statement is reset
      const auto more = find->step(e);
      if (!more) return failed(e);
      if (!*more) break;
    }
  } else {
    auto insert = store->db_.prepare("INSERT INTO maps(identity, columns, rows) VALUES(?, ?, ?)", e);
    if (!insert) return failed(e);
    insert->bind_text(1, identity).bind(2, static_cast<std::int64_t>(columns)).bind(3, static_cast<std::int64_t>(rows));
    if (auto err = insert->run()) return failed(*err);
    // The last rowid is kept per connection, so an insert by another process cannot be picked up
    // here.
    const auto id = store->db_.query_integer("SELECT last_insert_rowid()", e);
    if (!id) return failed(e);
    store->map_ = *id;
  }
  if (auto err = t.commit()) return failed(*err);
  return store;
}

// Gives an empty map when nothing is recorded yet. An error partway returns the message alone,
// without the rows read so far.
std::variant<std::map<int, std::string>, std::string> MapStore::rows() const {
  sql::DbError e;
  auto select = db_.prepare("SELECT row, points FROM map_rows WHERE map = ?", e);
  if (!select) return path_ + ": " + e.message;
  select->bind(1, map_);
  std::map<int, std::string> out;
  while (true) {
    const auto row = select->step(e);
    if (!row) return path_ + ": " + e.message;
    if (!*row) break;
    out[static_cast<int>(select->integer(0))] = select->text(1);
  }
  return out;
}

// An error at any row returns with the transaction open, and its destructor rolls back the rows
// already inserted by this call.
std::optional<std::string> MapStore::put(const std::vector<std::pair<int, std::string>>& rows) {
  sql::DbError e;
  sql::Transaction t(db_);
  if (auto err = t.begin()) return path_ + ": " + err->message;
  auto insert = db_.prepare("INSERT OR IGNORE INTO map_rows(map, row, points) VALUES(?, ?, ?)", e);
  if (!insert) return path_ + ": " + e.message;
  for (const auto& [row, bytes] : rows) {
    // run clears the bindings when it ends, so all three are bound again for each row, the
    // unchanged map id too.
    insert->bind(1, map_).bind(2, static_cast<std::int64_t>(row)).bind_blob(3, bytes);
    if (auto err = insert->run()) return path_ + ": " + err->message;
  }
  if (auto err = t.commit()) return path_ + ": " + err->message;
  return std::nullopt;
}

}  // namespace catalogue
