#include "catalogue/catalogue.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <chrono>
#include <thread>

#include "flow/equations.h"
#include "platform/text_escape.h"
#include "search/report.h"
#include "search/space.h"

namespace catalogue {

namespace {

// Used twice: as SQLite's own wait for a lock, and as the span in which open() may start new
// attempts. An attempt begun just before the deadline can still wait its full time, so opening may
// take longer than this.
constexpr int busy_ms = 30000;

// Version 2, which version 3 extends (migrate_to_3).
const char* const schema_2 = R"(
CREATE TABLE searches (
  id INTEGER PRIMARY KEY,
  parameters TEXT NOT NULL UNIQUE,
  blocks INTEGER NOT NULL,
  blocks_done INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE blocks (
  search INTEGER NOT NULL REFERENCES searches(id),
  block INTEGER NOT NULL,
  classes INTEGER NOT NULL,
  unbounded INTEGER NOT NULL,
  equilibrium INTEGER NOT NULL,
  periodic INTEGER NOT NULL,
  chaotic INTEGER NOT NULL,
  doubtful INTEGER NOT NULL,
  conservative INTEGER NOT NULL,
  planar INTEGER NOT NULL,
  PRIMARY KEY (search, block)
) WITHOUT ROWID;
CREATE TABLE flows (
  code BLOB PRIMARY KEY,
  equations TEXT NOT NULL,
  terms INTEGER NOT NULL,
  nonlinear INTEGER NOT NULL,
  verdict TEXT NOT NULL,
  reason TEXT NOT NULL,
  exponent1 REAL, exponent2 REAL, exponent3 REAL,
  error1 REAL, error2 REAL, error3 REAL,
  kaplan_yorke REAL,
  mean_divergence REAL,
  screen_exponent REAL,
  screen_extent REAL,
  screen_time REAL,
  start_x REAL NOT NULL, start_y REAL NOT NULL, start_z REAL NOT NULL,
  search INTEGER NOT NULL REFERENCES searches(id),
  block INTEGER NOT NULL
);
CREATE INDEX flows_by_verdict ON flows(verdict, terms, nonlinear);
)";

// "c1, c2, ..., c30", each after `prefix`.
std::string coefficient_columns(const std::string& prefix = "") {
  std::string out;
  for (int k = 1; k <= 30; ++k) out += (k > 1 ? ", " : "") + prefix + "c" + std::to_string(k);
  return out;
}

// Fills scale-less rows' coefficients (c1 IS NULL: rows of version 2, migrated or merged
// in) from their codes. Inside the caller's transaction. An error message, or nullopt.
std::optional<std::string> fill_coefficients(const sql::Connection& db) {
  sql::DbError e;
  auto rows = db.prepare("SELECT rowid, code FROM flows WHERE c1 IS NULL", e);
  if (!rows) return e.message;
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (;;) {
    const auto row = rows->step(e);
    if (!row) return e.message;
    if (!*row) break;
    found.emplace_back(rows->integer(0), rows->text(1));
  }
  std::string sets;
  for (int k = 1; k <= 30; ++k) sets += (k > 1 ? ", c" : "c") + std::to_string(k) + " = ?" + std::to_string(k);
  auto update = db.prepare("UPDATE flows SET scale = 10, " + sets + " WHERE rowid = ?31", e);
  if (!update) return e.message;
  for (const auto& [rowid, code] : found) {
    if (code.size() != flow::case_code_length) return std::string("a flow's code is not a case code");
    flow::CoefficientTable table{};
    flow::decode_case_code(code, table);
    for (int k = 1; k <= 30; ++k) update->bind(k, static_cast<double>(table[static_cast<std::size_t>(k)]));
    update->bind(31, rowid);
    if (auto err = update->run()) return err->message;
  }
  return std::nullopt;
}

// Version 2 to 3, inside the caller's transaction: the columns, the coefficients of
// every row, the index, the version.
std::optional<sql::DbError> migrate_to_3(const sql::Connection& db) {
  std::string columns = "ALTER TABLE flows ADD COLUMN scale INTEGER NOT NULL DEFAULT 10;\n";
  for (int k = 1; k <= 30; ++k) columns += "ALTER TABLE flows ADD COLUMN c" + std::to_string(k) + " REAL;\n";
  if (auto err = db.exec(columns)) return err;
  if (auto message = fill_coefficients(db)) return sql::DbError{0, *message};
  if (auto err = db.exec("CREATE UNIQUE INDEX flows_by_equations ON flows(equations)")) return err;
  return db.exec("PRAGMA user_version = 3");
}

// The blocks' count columns in Verdict order ("unbounded, equilibrium, ..."), each name
// after `prefix`.
std::string count_columns(const std::string& prefix = "") {
  std::string out;
  for (int v = 0; v < search::verdict_count; ++v) {
    out += (v ? ", " : "") + prefix + search::verdict_name(static_cast<search::Verdict>(v));
  }
  return out;
}

// The flows' columns, in the order record binds them.
const char* const flow_columns =
    "code, equations, terms, nonlinear, verdict, reason, exponent1, exponent2, exponent3, error1, error2, error3, "
    "kaplan_yorke, mean_divergence, screen_exponent, screen_extent, screen_time, start_x, start_y, start_z, search, "
    "block";

// Compares the stored text with each verdict's name in turn. A text that matches none becomes
// doubtful instead of an error, so the row can still be listed.
search::Verdict verdict_from(const std::string& name) {
  for (int v = 0; v < search::verdict_count; ++v) {
    if (name == search::verdict_name(static_cast<search::Verdict>(v))) return static_cast<search::Verdict>(v);
  }
  return search::Verdict::doubtful;
}

}  // namespace

CatalogueError Catalogue::failure(const sql::DbError& e) const {
  return CatalogueError{CatalogueError::failed, path_ + ": " + e.message};
}

std::variant<std::unique_ptr<Catalogue>, CatalogueError> Catalogue::open(const std::string& path, Access access) {
  // Two processes opening one new file at once can meet in a lock that SQLite reports at
  // once rather than waiting for (one holds a read lock the other's change of the journal
  // mode must see go): the whole opening is tried again, up to the busy timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
  for (;;) {
    // Cleared for each attempt, because open_once only ever sets it to true.
    bool busy = false;
    auto opened = open_once(path, access, busy);
    // Only a lock leads to another round; success and every other error return at once. The
    // deadline is tested after the attempt, so at least one is made.
    if (!busy || std::chrono::steady_clock::now() > deadline) return opened;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::variant<std::unique_ptr<Catalogue>, CatalogueError> Catalogue::open_once(const std::string& path, Access access,
                                                                            bool& busy) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const int stat_errno = errno;
  if (!exists && (stat_errno != ENOENT || access == Access::read_only)) {
    // Missing for reading, or a path that cannot be followed (a loop of links, a name too
    // long, a folder that cannot be searched): said as such, not as SQLite's "unable to open".
    return CatalogueError{CatalogueError::cannot_open,
                          stat_errno == ENOENT ? path + ": no such catalogue (the file is missing)"
                                               : path + ": " + std::strerror(stat_errno)};
  }
  if (!exists) {
    // A new file for a search or a merge: where it cannot be made, said as such, not as
    // SQLite's "unable to open database file".
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return CatalogueError{CatalogueError::cannot_open,
                            path + ": a symbolic link to a missing file (a new catalogue is not made through a link)"};
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
      const int err = errno;
      return CatalogueError{CatalogueError::cannot_open,
                            path + ": " + (err == ENOENT ? "no such folder " + folder : folder + ": " + std::strerror(err))};
    }
    if (!S_ISDIR(dir.st_mode)) return CatalogueError{CatalogueError::cannot_open, path + ": " + folder + " is not a folder"};
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      const int err = errno;
      return CatalogueError{CatalogueError::cannot_open,
                            path + ": cannot make a catalogue in " + folder + ": " + std::strerror(err)};
    }
  }
  // Only a regular file is a catalogue: SQLite would wait forever opening a FIFO no one
  // writes, and report a folder or a device as "unable to open database file".
  if (exists && !S_ISREG(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "another kind of file";
    return CatalogueError{CatalogueError::cannot_open,
                          path + ": is " + what + ", not a catalogue file (a catalogue is a regular file)"};
  }
  using Mode = sql::Connection::Mode;
  Mode mode = access == Access::read_only ? Mode::read_only : exists ? Mode::read_write : Mode::read_write_create;
  sql::DbError e;
  auto c = sql::Connection::open(path, mode, busy_ms, e);
  if (!c) return CatalogueError{CatalogueError::cannot_open, path + ": " + e.message};

  // Read before anything is written: a file that is not a database fails here, untouched.
  auto classify = [&](const sql::DbError& err) {
    if (err.code == SQLITE_BUSY || err.code == SQLITE_LOCKED) busy = true;
    if (err.code == SQLITE_NOTADB) {
      return CatalogueError{CatalogueError::not_a_database, path + ": not a catalogue (not an SQLite database)"};
    }
    if (err.code == SQLITE_CORRUPT) {
      return CatalogueError{CatalogueError::damaged, path + ": the database is damaged (" + err.message + ")"};
    }
    return CatalogueError{CatalogueError::failed, path + ": " + err.message};
  };
  // The three in one read transaction: another process may be creating the schema, and
  // must be seen either before or after.
  if (auto err = c->exec("BEGIN")) return classify(*err);
  auto objects = c->query_integer("SELECT count(*) FROM sqlite_master", e);
  if (!objects && access == Access::read_only && (e.code == SQLITE_CANTOPEN || e.code == SQLITE_READONLY)) {
    // A file left in WAL mode on read-only storage (a share, a read-only mount, a folder
    // this user may not write): SQLite cannot make the shared-memory file beside it. With
    // no log waiting to be taken in, the file alone is the whole catalogue, and is read as
    // a file that nothing changes.
    struct stat wal {};
    if (::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) {
      return CatalogueError{CatalogueError::cannot_open,
                            path + ": its write-ahead log " + path +
                                "-wal cannot be read on read-only storage; copy both files to storage that can be written"};
    }
    (void)c->exec("ROLLBACK");
    mode = Mode::read_only_immutable;
    c = sql::Connection::open(path, mode, busy_ms, e);
    if (!c) return CatalogueError{CatalogueError::cannot_open, path + ": " + e.message};
    if (auto err = c->exec("BEGIN")) return classify(*err);
    objects = c->query_integer("SELECT count(*) FROM sqlite_master", e);
  }
  if (!objects) return classify(e);
  const auto app = c->query_integer("PRAGMA application_id", e);
  if (!app) return classify(e);
  const auto version = c->query_integer("PRAGMA user_version", e);
  if (!version) return classify(e);
  if (auto err = c->exec("COMMIT")) return classify(*err);

  if (*objects == 0 && *app == 0 && *version == 0) {
    if (access == Access::read_only) {
      return CatalogueError{CatalogueError::foreign_schema, path + ": an empty database, not a catalogue"};
    }
    sql::Transaction t(*c);
    if (auto err = t.begin()) return classify(*err);
    // Another process may have created the schema meanwhile: look again under the lock.
    const auto again = c->query_integer("SELECT count(*) FROM sqlite_master", e);
    if (!again) return classify(e);
    if (*again == 0) {
      if (auto err = c->exec(schema_2)) return classify(*err);
      if (auto err = c->exec("PRAGMA application_id = " + std::to_string(application_id))) return classify(*err);
      if (auto err = migrate_to_3(*c)) return classify(*err);
    }
    if (auto err = t.commit()) return classify(*err);
  } else {
    if (*app != application_id) {
      return CatalogueError{CatalogueError::foreign_schema, path + ": another program's database, not a catalogue"};
    }
    if (*version > schema_version) {
      return CatalogueError{CatalogueError::newer_schema,
                            path + ": made by a newer version of quadflow (catalogue schema " +
                                std::to_string(*version) + ", this version reads " + std::to_string(schema_version) + ")"};
    }
    if (*version < 1) {
      return CatalogueError{CatalogueError::foreign_schema, path + ": no catalogue schema version"};
    }
    if (*version < 2) {
      // Its verdicts came from weaker checks, from one start only: they are not mixed with
      // this version's, and not rewritten as if they were.
      return CatalogueError{CatalogueError::older_schema,
                            path + " was written by an earlier version whose verdicts came from weaker checks; "
                                   "search again into a new file"};
    }
  }
  const auto check = c->query_text("PRAGMA quick_check", e);
  if (!check) return classify(e);
  if (*check != "ok") {
    return CatalogueError{CatalogueError::damaged, path + ": the database is damaged (" + *check + ")"};
  }
  int opened_version = schema_version;
  if (access == Access::read_write) {
    if (auto err = c->exec("PRAGMA journal_mode = WAL")) return classify(*err);
    // A block's commit appends to the log without waiting for the disk; the log reaches
    // the disk at its checkpoints (every thousand pages, and when the catalogue is
    // closed). A process that is killed loses nothing committed (the log is in the
    // system's hands); a power loss may lose the last blocks, which a resumed search
    // computes again, but never leaves a damaged file. A sync per block (287 for the
    // default search) would hold up the search's main thread, which records the blocks.
    if (auto err = c->exec("PRAGMA synchronous = NORMAL")) return classify(*err);
    if (auto err = c->exec("PRAGMA foreign_keys = ON")) return classify(*err);
    // A file of version 2 gains the coefficients in one transaction, looked at again
    // under the lock (another process may migrate it meanwhile): after any stop it is
    // wholly version 2 or wholly 3.
    sql::Transaction t(*c);
    if (auto err = t.begin()) return classify(*err);
    const auto now = c->query_integer("PRAGMA user_version", e);
    if (!now) return classify(e);
    if (*now == 2) {
      if (auto err = migrate_to_3(*c)) {
        if (err->code == SQLITE_BUSY || err->code == SQLITE_LOCKED) return classify(*err);
        return CatalogueError{err->code == 0 ? CatalogueError::damaged : CatalogueError::failed,
                              path + ": cannot be brought to catalogue schema 3 (" + err->message +
                                  "); it is left as it was"};
      }
    }
    if (auto err = t.commit()) return classify(*err);
  } else {
    opened_version = static_cast<int>(*version);
  }
  auto opened = std::unique_ptr<Catalogue>(new Catalogue(std::move(*c), path, opened_version));
  opened->writable_ = access == Access::read_write;
  opened->mode_ = mode;
  return opened;
}

Catalogue::~Catalogue() {
  // A file left in WAL mode cannot be read where its folder cannot be written (SQLite
  // must make its shared-memory file): the last writer to close puts it back in rollback
  // mode, so that a finished catalogue can be archived on read-only storage. Another
  // process still writing holds the file open: then the change fails at once (no wait)
  // and the file stays in WAL mode for that one to change at its end.
  if (!writable_) return;
  // This search's claims go, and those of blocks recorded since (by whoever claimed them),
  // waiting a little for another search's transaction.
  (void)db_.exec("PRAGMA busy_timeout = 2000");
  if (!owner_.empty()) {
    sql::DbError e;
    if (auto mine = db_.prepare("DELETE FROM claims WHERE owner = ?1 OR EXISTS (SELECT 1 FROM blocks b WHERE "
                                "b.search = claims.search AND b.block = claims.block)",
                                e)) {
      (void)mine->bind_text(1, owner_).run();
    }
  }
  (void)db_.exec("PRAGMA busy_timeout = 0");
  (void)db_.exec("PRAGMA journal_mode = DELETE");
}

std::optional<std::string> Catalogue::open(const std::string& identity, std::int64_t blocks, Resumed& resumed) {
  sql::DbError e;
  {
    sql::Transaction t(db_);
    if (auto err = t.begin()) return failure(*err).message;
    if (auto err = db_.exec("CREATE TABLE IF NOT EXISTS claims (search INTEGER NOT NULL, block INTEGER NOT NULL, "
                            "owner TEXT NOT NULL, PRIMARY KEY (search, block)) WITHOUT ROWID")) {
      return failure(*err).message;
    }
    auto insert = db_.prepare("INSERT OR IGNORE INTO searches (parameters, blocks) VALUES (?1, ?2)", e);
    if (!insert) return failure(e).message;
    if (auto err = insert->bind_text(1, identity).bind(2, blocks).run()) return failure(*err).message;
    if (auto err = t.commit()) return failure(*err).message;
  }
  auto find = db_.prepare("SELECT id, blocks FROM searches WHERE parameters = ?1", e);
  if (!find) return failure(e).message;
  find->bind_text(1, identity);
  const auto row = find->step(e);
  if (!row || !*row) return failure(e).message;
  search_id_ = find->integer(0);
  if (find->integer(1) != blocks) return path_ + ": the recorded search has a different number of blocks";
  (void)find->step(e);

  resumed.done.clear();
  auto done = db_.prepare("SELECT block, classes, " + count_columns() + " FROM blocks WHERE search = ?1 ORDER BY block", e);
  if (!done) return failure(e).message;
  done->bind(1, search_id_);
  for (;;) {
    const auto r = done->step(e);
    if (!r) return failure(e).message;
    if (!*r) break;
    const std::int64_t b = done->integer(0);
    if (b < 0 || b >= blocks) return path_ + ": a recorded block lies outside the search";
    resumed.done.push_back(b);
    resumed.classes += done->integer(1);
    for (int v = 0; v < search::verdict_count; ++v) resumed.counts[v] += done->integer(2 + v);
  }
  return std::nullopt;
}

std::variant<std::vector<std::int64_t>, std::string> Catalogue::claim(const std::vector<std::int64_t>& wanted,
                                                                      bool others_too) {
  if (owner_.empty()) {
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    owner_ = std::string(host) + " " + std::to_string(::getpid()) + " " +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  sql::DbError e;
  sql::Transaction t(db_);
  if (auto err = t.begin()) return failure(*err).message;
  auto recorded = db_.prepare("SELECT count(*) FROM blocks WHERE search = ?1 AND block = ?2", e);
  if (!recorded) return failure(e).message;
  auto holder = db_.prepare("SELECT owner FROM claims WHERE search = ?1 AND block = ?2", e);
  if (!holder) return failure(e).message;
  auto take = db_.prepare("INSERT OR REPLACE INTO claims (search, block, owner) VALUES (?1, ?2, ?3)", e);
  if (!take) return failure(e).message;
  std::vector<std::int64_t> out;
  for (std::int64_t b : wanted) {
    recorded->bind(1, search_id_).bind(2, b);
    const auto row = recorded->step(e);
    if (!row) return failure(e).message;
    const bool done = *row && recorded->integer(0) > 0;
    if (*row) (void)recorded->step(e);
    if (done) continue;
    holder->bind(1, search_id_).bind(2, b);
    const auto held = holder->step(e);
    if (!held) return failure(e).message;
    const bool other = *held && holder->text(0) != owner_;
    if (*held) (void)holder->step(e);
    if (other && !others_too) continue;
    if (auto err = take->bind(1, search_id_).bind(2, b).bind_text(3, owner_).run()) return failure(*err).message;
    out.push_back(b);
  }
  if (auto err = t.commit()) return failure(*err).message;
  return out;
}

std::optional<std::string> Catalogue::record(const search::BlockResult& r) {
  sql::DbError e;
  sql::Transaction t(db_);
  if (auto err = t.begin()) return failure(*err).message;
  std::string places;
  for (int v = 0; v < search::verdict_count; ++v) places += ", ?" + std::to_string(4 + v);
  auto block = db_.prepare(
      "INSERT OR IGNORE INTO blocks (search, block, classes, " + count_columns() + ") VALUES (?1, ?2, ?3" + places + ")",
      e);
  if (!block) return failure(e).message;
  block->bind(1, search_id_).bind(2, r.block).bind(3, r.classes);
  for (int v = 0; v < search::verdict_count; ++v) block->bind(4 + v, r.counts[v]);
  if (auto err = block->run()) return failure(*err).message;
  const auto changed = db_.query_integer("SELECT changes()", e);
  if (!changed) return failure(e).message;
  if (*changed == 0) return std::nullopt;  // another process recorded this block first

  std::string flow_places;
  for (int k = 1; k <= 53; ++k) flow_places += (k > 1 ? ", ?" : "?") + std::to_string(k);
  auto flow = db_.prepare(std::string("INSERT OR IGNORE INTO flows (") + flow_columns + ", scale, " +
                              coefficient_columns() + ") VALUES (" + flow_places + ")",
                          e);
  if (!flow) return failure(e).message;
  for (const auto& f : r.candidates) {
    const flow::Flow coefficients = search::flow_of(f.flow);
    const std::string& code = coefficients.code;
    const auto& c = f.confirmation;
    if (code.empty()) {
      flow->bind_null(1);
    } else {
      flow->bind_blob(1, code);
    }
    flow->bind_text(2, flow::format_equations(coefficients.table))
        .bind(3, std::int64_t{search::term_count(f.flow)})
        .bind(4, std::int64_t{search::nonlinear_count(f.flow)})
        .bind_text(5, search::verdict_name(c.verdict))
        .bind_text(6, c.reason);
    for (int i = 0; i < 3; ++i) {
      flow->bind(7 + i, c.exponents[i]);
      flow->bind(10 + i, c.standard_errors[i]);
    }
    flow->bind(13, c.kaplan_yorke).bind(14, c.mean_divergence).bind(15, f.screen.exponent);
    flow->bind(16, f.screen.extent).bind(17, f.screen.end_time);
    for (int i = 0; i < 3; ++i) flow->bind(18 + i, f.start[static_cast<std::size_t>(i)]);
    flow->bind(21, search_id_).bind(22, r.block).bind(23, std::int64_t{f.flow.scale});
    for (int k = 1; k <= 30; ++k) flow->bind(23 + k, static_cast<double>(coefficients.table[static_cast<std::size_t>(k)]));
    if (auto err = flow->run()) return failure(*err).message;
  }
  auto progress = db_.prepare("UPDATE searches SET blocks_done = blocks_done + 1 WHERE id = ?1", e);
  if (!progress) return failure(e).message;
  if (auto err = progress->bind(1, search_id_).run()) return failure(*err).message;
  if (auto err = t.commit()) return failure(*err).message;
  return std::nullopt;
}

std::variant<std::vector<search::FoundFlow>, CatalogueError> Catalogue::flows(bool all, std::int64_t limit) const {
  return select_flows(all ? std::nullopt : std::optional<search::Verdict>(search::Verdict::chaotic), limit);
}

std::variant<std::vector<search::FoundFlow>, CatalogueError> Catalogue::flows_with_verdict(search::Verdict verdict,
                                                                                           std::int64_t limit) const {
  return select_flows(verdict, limit);
}

std::variant<std::vector<search::FoundFlow>, CatalogueError> Catalogue::select_flows(
    std::optional<search::Verdict> verdict, std::int64_t limit) const {
  sql::DbError e;
  auto s = db_.prepare(
      "SELECT code, verdict, reason, exponent1, exponent2, exponent3, error1, error2, error3, kaplan_yorke, "
      "mean_divergence, screen_exponent, screen_extent, screen_time, start_x, start_y, start_z" +
          std::string(version_ >= 3 ? ", scale, " + coefficient_columns() : "") +
          " FROM flows WHERE ?1 OR verdict = ?2 ORDER BY code, equations",
      e);
  if (!s) return failure(e);
  s->bind(1, std::int64_t{verdict ? 0 : 1}).bind_text(2, verdict ? search::verdict_name(*verdict) : "");
  std::vector<search::FoundFlow> out;
  for (;;) {
    const auto row = s->step(e);
    if (!row) return failure(e);
    if (!*row) break;
    search::FoundFlow f;
    // A flow of a search in tenths with a code is its code. Any other (no code: tenths
    // beyond a code letter's range, or finer values; or a code found by a search in finer
    // units, whose space holds it at that scale) is its units from its coefficients at its
    // scale, so that the space it was found in recognises it.
    const std::int64_t scale = version_ >= 3 ? s->integer(17) : 10;
    if (s->is_null(0) || scale != 10) {
      if (scale != 10 && scale != 100 && scale != 1000 && scale != 10000) {
        return CatalogueError{CatalogueError::damaged, path_ + ": a flow's scale is not 10, 100, 1000 or 10000"};
      }
      f.flow.scale = static_cast<std::int32_t>(scale);
      for (int p = 0; p < search::places; ++p) {
        const double units = std::nearbyint(s->real(18 + p) * static_cast<double>(scale));
        if (!(std::fabs(units) <= search::max_units)) {
          return CatalogueError{CatalogueError::damaged, path_ + ": a flow's coefficient lies outside its scale"};
        }
        f.flow.units[static_cast<std::size_t>(p)] = static_cast<search::Unit>(units);
      }
    } else if (!search::flow_from_code(s->text(0), f.flow)) {
      return CatalogueError{CatalogueError::damaged, path_ + ": a flow's code is not a case code"};
    }
    f.confirmation.verdict = verdict_from(s->text(1));
    f.confirmation.reason = s->text(2);
    for (int i = 0; i < 3; ++i) {
      f.confirmation.exponents[i] = s->real(3 + i);
      f.confirmation.standard_errors[i] = s->real(6 + i);
    }
    f.confirmation.kaplan_yorke = s->real(9);
    f.confirmation.mean_divergence = s->real(10);
    f.screen.verdict = search::ScreenVerdict::chaotic;
    f.screen.exponent = s->real(11);
    f.screen.extent = s->real(12);
    f.screen.end_time = s->real(13);
    for (int i = 0; i < 3; ++i) f.start[static_cast<std::size_t>(i)] = s->real(14 + i);
    out.push_back(std::move(f));
  }
  if (verdict) out = search::in_order(out, *verdict);
  if (limit >= 0 && static_cast<std::int64_t>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
  return out;
}

std::variant<std::vector<SearchRecord>, CatalogueError> Catalogue::searches() const {
  sql::DbError e;
  auto s = db_.prepare("SELECT parameters, blocks, blocks_done FROM searches ORDER BY id", e);
  if (!s) return failure(e);
  std::vector<SearchRecord> out;
  for (;;) {
    const auto row = s->step(e);
    if (!row) return failure(e);
    if (!*row) break;
    out.push_back({s->text(0), s->integer(1), s->integer(2)});
  }
  return out;
}

std::variant<std::vector<BlockRow>, CatalogueError> Catalogue::blocks(const std::string& parameters) const {
  sql::DbError e;
  auto s = db_.prepare("SELECT b.block, b.classes, " + count_columns("b.") +
                           " FROM blocks b JOIN searches s ON s.id = b.search WHERE s.parameters = ?1 ORDER BY b.block",
                       e);
  if (!s) return failure(e);
  s->bind_text(1, parameters);
  std::vector<BlockRow> out;
  for (;;) {
    const auto row = s->step(e);
    if (!row) return failure(e);
    if (!*row) break;
    BlockRow b;
    b.block = s->integer(0);
    b.classes = s->integer(1);
    for (int v = 0; v < search::verdict_count; ++v) b.counts[v] = s->integer(2 + v);
    out.push_back(b);
  }
  return out;
}

namespace {

// The flows' columns that hold what was found of a flow: equal in two files of one search.
const char* const figure_columns[] = {"equations", "terms", "nonlinear", "verdict", "reason", "exponent1", "exponent2",
                                      "exponent3", "error1", "error2", "error3", "kaplan_yorke", "mean_divergence",
                                      "screen_exponent", "screen_extent", "screen_time", "start_x", "start_y", "start_z"};

}  // namespace

std::string FlowKey::shown() const { return platform::shell_quote(code.empty() ? equations : code); }

std::variant<std::optional<std::string>, CatalogueError> Catalogue::flow_figures(const FlowKey& key) const {
  std::string columns;
  for (const char* c : figure_columns) columns += std::string(columns.empty() ? "" : " || ' ' || ") + "quote(" + c + ")";
  sql::DbError e;
  // A flow without a code is told apart by its equations.
  auto s = db_.prepare("SELECT " + columns + " FROM flows WHERE " +
                           (key.code.empty() ? "code IS NULL AND equations = ?1" : "code = ?1"),
                       e);
  if (!s) return failure(e);
  if (key.code.empty()) {
    s->bind_text(1, key.equations);
  } else {
    s->bind_blob(1, key.code);
  }
  const auto row = s->step(e);
  if (!row) return failure(e);
  if (!*row) return std::optional<std::string>();
  std::optional<std::string> out = s->text(0);
  (void)s->step(e);
  return out;
}

std::optional<CatalogueError> Catalogue::absorb(const std::string& path, FlowKey* conflicting) {
  using Mode = sql::Connection::Mode;
  // ATTACH cannot run inside a transaction. Nothing below writes to the source.
  sql::DbError e;
  auto attach = db_.prepare("ATTACH DATABASE ?1 AS source", e);
  if (!attach) return failure(e);
  // Read as the input was opened to be checked (immutable on read-only storage).
  Mode source_mode = Mode::read_only;
  {
    auto checked = Catalogue::open(path, Access::read_only);
    if (auto* err = std::get_if<CatalogueError>(&checked)) return *err;
    source_mode = std::get<std::unique_ptr<Catalogue>>(checked)->mode_;
  }
  if (auto err = attach->bind_text(1, sql::Connection::uri(path, source_mode)).run()) {
    return CatalogueError{CatalogueError::cannot_open, path + ": " + err->message};
  }
  struct Detach {
    const sql::Connection& db;
    ~Detach() { (void)db.exec("DETACH DATABASE source"); }
  } detach{db_};
  // A source of version 2 has no coefficient columns: its rows take them from their
  // codes once they are in.
  const auto source_version = db_.query_integer("PRAGMA source.user_version", e);
  if (!source_version) return failure(e);
  const bool source_coefficients = *source_version >= 3;
  sql::Transaction t(db_);
  if (auto err = t.begin()) return failure(*err);
  std::string differ;
  for (int v = 0; v < search::verdict_count; ++v) {
    const std::string n = search::verdict_name(static_cast<search::Verdict>(v));
    differ += " OR o." + n + " != b." + n;
  }
  std::string source_flow_columns = flow_columns;
  source_flow_columns = "f." + source_flow_columns.substr(0, source_flow_columns.find(", search, block"));
  for (std::size_t at = 0; (at = source_flow_columns.find(", ", at)) != std::string::npos; at += 4) {
    source_flow_columns.replace(at, 2, ", f.");
  }
  const std::string texts[] = {
      "INSERT OR IGNORE INTO main.searches (parameters, blocks) SELECT parameters, blocks FROM source.searches",
      "INSERT OR IGNORE INTO main.blocks (search, block, classes, " + count_columns() + ") SELECT m.id, b.block, "
      "b.classes, " + count_columns("b.") + " FROM source.blocks b JOIN source.searches s ON s.id = b.search "
      "JOIN main.searches m ON m.parameters = s.parameters",
      std::string("INSERT OR IGNORE INTO main.flows (") + flow_columns +
          (source_coefficients ? ", scale, " + coefficient_columns() : std::string()) + ") SELECT " +
          source_flow_columns + ", m.id, f.block" +
          (source_coefficients ? ", f.scale, " + coefficient_columns("f.") : std::string()) +
          " FROM source.flows f JOIN source.searches s ON s.id = f.search "
          "JOIN main.searches m ON m.parameters = s.parameters",
      "UPDATE main.searches SET blocks_done = (SELECT count(*) FROM main.blocks b WHERE b.search = "
      "main.searches.id)",
  };
  const char* const steps[] = {texts[0].c_str(), nullptr, texts[1].c_str(), texts[2].c_str(), texts[3].c_str()};
  for (const char* step : steps) {
    if (!step) {
      const auto differing = db_.query_integer(
          "SELECT count(*) FROM source.blocks b JOIN source.searches s ON s.id = b.search "
          "JOIN main.searches m ON m.parameters = s.parameters "
          "JOIN main.blocks o ON o.search = m.id AND o.block = b.block "
          "WHERE o.classes != b.classes" + differ,
          e);
      if (!differing) return failure(e);
      if (*differing > 0) {
        return CatalogueError{CatalogueError::failed,
                              path + ": " + std::to_string(*differing) +
                                  " of its blocks have other figures than the same blocks already merged "
                                  "(made by another version of the search?)"};
      }
      // A flow held with other figures would be settled by the order of the inputs.
      std::string differ_flow;
      for (const char* c : figure_columns) differ_flow += std::string(differ_flow.empty() ? "" : " OR ") + "o." + c + " IS NOT f." + c;
      // One flow in both: the same code, or no code and the same equations.
      auto flow = db_.prepare(
          "SELECT f.code, f.equations FROM source.flows f JOIN main.flows o ON o.code = f.code OR "
          "(o.code IS NULL AND f.code IS NULL AND o.equations = f.equations) WHERE (" + differ_flow +
              ") ORDER BY f.code, f.equations LIMIT 1",
          e);
      if (!flow) return failure(e);
      const auto found = flow->step(e);
      if (!found) return failure(e);
      if (*found) {
        FlowKey key{flow->is_null(0) ? std::string() : flow->text(0), flow->text(1)};
        (void)flow->step(e);
        const std::string shown = key.shown();
        if (conflicting) *conflicting = std::move(key);
        return CatalogueError{CatalogueError::failed,
                              path + ": the flow " + shown + " has other figures than the same flow already merged"};
      }
      continue;
    }
    if (auto err = db_.exec(step)) return failure(*err);
  }
  if (auto message = fill_coefficients(db_)) return CatalogueError{CatalogueError::failed, path + ": " + *message};
  if (auto err = t.commit()) return failure(*err);
  return std::nullopt;
}

std::optional<CatalogueError> merge_catalogues(const std::string& output, const std::vector<std::string>& inputs) {
  // One file named twice (another spelling, a link, a hard link) is found by its device
  // and inode before anything is opened: merged into itself it would wait out the busy
  // timeout on its own lock.
  std::vector<std::pair<struct stat, const std::string*>> named;
  auto same_as_named = [&](const std::string& path) -> const std::string* {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;  // missing: said when it is opened
    for (const auto& [other, name] : named) {
      if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) return name;
    }
    named.emplace_back(st, &path);
    return nullptr;
  };
  for (const auto& path : inputs) {
    if (const std::string* earlier = same_as_named(path)) {
      return CatalogueError{CatalogueError::failed,
                            path + ": the same file as the input " + *earlier + "; name each catalogue once"};
    }
  }
  if (const std::string* input = same_as_named(output)) {
    return CatalogueError{CatalogueError::failed,
                          output + ": the output is the same file as the input " + *input +
                              "; merge into another file"};
  }
  // The searches each input holds, checked before anything is written.
  auto parameters_of = [](const Catalogue& c) -> std::variant<std::vector<std::string>, CatalogueError> {
    auto listed = c.searches();
    if (auto* e = std::get_if<CatalogueError>(&listed)) return *e;
    std::vector<std::string> out;
    for (const auto& s : std::get<std::vector<SearchRecord>>(listed)) out.push_back(s.parameters);
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> expected;
  std::string expected_from;
  auto check = [&](const std::string& path, const std::vector<std::string>& held) -> std::optional<CatalogueError> {
    if (expected_from.empty()) {
      expected = held;
      expected_from = path;
      return std::nullopt;
    }
    if (held == expected) return std::nullopt;
    // Only what differs is named: a search's parameters are a line of 900 characters.
    std::string what;
    if (held.size() != expected.size()) {
      what = std::to_string(held.size()) + " searches against " + std::to_string(expected.size());
    } else {
      std::size_t k = 0;
      while (held[k] == expected[k]) ++k;
      auto words = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at <= text.size();) {
          const std::size_t end = std::min(text.find(' ', at), text.size());
          out.push_back(text.substr(at, end - at));
          at = end + 1;
        }
        return out;
      };
      const auto a = words(held[k]), b = words(expected[k]);
      std::size_t w = 0;
      while (w < a.size() && w < b.size() && a[w] == b[w]) ++w;
      what = (w < a.size() ? a[w] : std::string("(nothing)")) + " against " + (w < b.size() ? b[w] : std::string("(nothing)"));
    }
    return CatalogueError{CatalogueError::failed,
                          path + ": holds another search than " + expected_from + " (" + what +
                              "); only catalogues of the same search merge"};
  };
  for (const auto& path : inputs) {
    auto opened = Catalogue::open(path, Catalogue::Access::read_only);
    if (auto* e = std::get_if<CatalogueError>(&opened)) return *e;
    auto held = parameters_of(*std::get<std::unique_ptr<Catalogue>>(opened));
    if (auto* e = std::get_if<CatalogueError>(&held)) return *e;
    if (std::get<std::vector<std::string>>(held).empty()) {
      return CatalogueError{CatalogueError::failed, path + ": holds no search to merge"};
    }
    if (auto e = check(path, std::get<std::vector<std::string>>(held))) return e;
  }
  struct stat st {};
  const bool existed = ::stat(output.c_str(), &st) == 0;
  auto opened = Catalogue::open(output, Catalogue::Access::read_write);
  if (auto* e = std::get_if<CatalogueError>(&opened)) return *e;
  auto& out = *std::get<std::unique_ptr<Catalogue>>(opened);
  auto remove_new = [&] {
    if (existed) return;
    opened = CatalogueError{};  // closes the connection first
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((output + suffix).c_str());
  };
  auto held = parameters_of(out);
  if (auto* e = std::get_if<CatalogueError>(&held)) return *e;
  if (!std::get<std::vector<std::string>>(held).empty()) {
    if (auto e = check(output, std::get<std::vector<std::string>>(held))) return e;
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    FlowKey code;
    if (auto e = out.absorb(inputs[i], &code)) {
      if (!code.code.empty() || !code.equations.empty()) {
        // Named with the file that holds the figures merged first: an input before this
        // one, or the output as it was.
        auto held_figures = out.flow_figures(code);
        const auto* merged = std::get_if<std::optional<std::string>>(&held_figures);
        std::string holder = existed ? output : "";
        for (std::size_t j = 0; j < i && merged && *merged; ++j) {
          auto other = Catalogue::open(inputs[j], Catalogue::Access::read_only);
          auto* c = std::get_if<std::unique_ptr<Catalogue>>(&other);
          if (!c) continue;
          auto figures = (*c)->flow_figures(code);
          auto* f = std::get_if<std::optional<std::string>>(&figures);
          if (f && *f == *merged) {
            holder = inputs[j];
            break;
          }
        }
        e->message = inputs[i] + ": the flow " + code.shown() + " has other figures than in " +
                     (holder.empty() ? std::string("an earlier input") : holder) +
                     " (made by another version of the search?); nothing merged";
      }
      remove_new();
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace catalogue
