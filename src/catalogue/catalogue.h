// The catalogue: one SQLite file holding the flows a search passed to confirmation (with
// their verdicts and figures) and the searches run, block by block, so that a stopped
// search resumes where it stopped. Implements the search's BlockStore; prints nothing.
//
// Schema version 3 (PRAGMA user_version = 3, PRAGMA application_id = 0x51464C57):
//   searches(id, parameters UNIQUE, blocks, blocks_done)
//   blocks(search, block, classes, and a count for each verdict: unbounded, equilibrium,
//          periodic, chaotic, doubtful, conservative, planar)
//   flows(code BLOB PRIMARY KEY, equations, terms, nonlinear, verdict, reason, the three
//         exponents and their standard errors, kaplan_yorke, mean_divergence,
//         screen_exponent, screen_extent, screen_time, start_x, start_y, start_z (the
//         start the flow was screened and confirmed from), search, block, then
//         scale and c1 .. c30)
//   claims(search, block, owner): the blocks a running search has taken to compute, so
//         that a second search into the file takes others (made when first needed; a
//         finished search removes its own and those of recorded blocks)
// c1 .. c30 are the coefficients as numbers (REAL, in the table's order: c1 the constant
// of dx/dt, c2 its x, ... c30 the z^2 of dz/dt), and scale the units of the search's
// values (10: tenths). A flow whose coefficients fit no case code has a NULL code and is
// told apart by its equations (unique; they read back as its exact coefficients).
// Version 3 is version 2 with the columns scale and c1 .. c30 and the unique index on the
// equations added; a new file is made so too. A file of version 2 opened for writing is
// migrated in place in one transaction (the coefficients filled from each code); opened
// read-only it is read as it is. A file of version 1 (one start at exactly 0.05, weaker
// checks) is refused: its verdicts are not to be mixed with this version's.
// A block's row and its flows are written in one transaction, so after any stop (a
// signal, kill -9, a power cut) a block is either wholly in or not at all.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/sqlite.h"
#include "search/driver.h"

namespace catalogue {

constexpr int schema_version = 3;
constexpr std::int64_t application_id = 0x51464C57;

struct CatalogueError {
  enum Kind {
    cannot_open,     // the file cannot be opened or created (missing for read-only)
    not_a_database,  // the file is not SQLite
    damaged,         // SQLite, but its integrity check fails
    newer_schema,    // made by a newer version of this program
    older_schema,    // made by an earlier version, whose verdicts are not this one's
    foreign_schema,  // another program's database
    failed,          // a statement failed (busy past the timeout, disk full, ...)
  } kind;
  std::string message;  // one line, naming the file
};

struct SearchRecord {
  std::string parameters;
  std::int64_t blocks = 0, blocks_done = 0;
};

// What identifies a stored flow: its code, or its equations when it has no code (an empty
// `code`; a case code is never empty).
struct FlowKey {
  std::string code;
  std::string equations;
  // For a person: the code quoted for a POSIX shell, or the equations.
  std::string shown() const;
};

struct BlockRow {
  std::int64_t block = 0, classes = 0;
  search::VerdictCounts counts{};
  friend bool operator==(const BlockRow&, const BlockRow&) = default;
};

class Catalogue : public search::BlockStore {
 public:
  enum class Access { read_only, read_write };
  // Opens (read_write: creates when missing) and checks the file: a file that is not
  // SQLite, is damaged, or holds a newer or another program's schema is refused and
  // left as it was. read_only reads a file on read-only storage too (one left in WAL mode
  // as a file that nothing changes, unless its log holds changes not yet taken in).
  static std::variant<std::unique_ptr<Catalogue>, CatalogueError> open(const std::string& path, Access access);
  // A catalogue opened to be written is left in rollback-journal mode (not WAL) when it
  // can be: no other process has it open.
  ~Catalogue() override;

  // BlockStore. Two processes may run searches into one file at once: each block is
  // written in its own transaction, and a block another process recorded first is
  // skipped, so the result is the same as one search's.
  std::optional<std::string> open(const std::string& identity, std::int64_t blocks, Resumed& resumed) override;
  std::optional<std::string> record(const search::BlockResult& result) override;
  // Claims in the table claims(search, block, owner), made by the first search that
  // claims (a table the rest of the catalogue does not depend on: merges, listings and
  // earlier readers pass it by). One transaction per call.
  std::variant<std::vector<std::int64_t>, std::string> claim(const std::vector<std::int64_t>& wanted,
                                                             bool others_too) override;

  // The flows held, by code; only the chaotic ones unless `all`. At most `limit` (< 0:
  // no limit), in chaotic_in_order's order when only chaotic.
  std::variant<std::vector<search::FoundFlow>, CatalogueError> flows(bool all, std::int64_t limit = -1) const;
  // The flows of one verdict, in search::in_order's order; at most `limit` (< 0: all).
  std::variant<std::vector<search::FoundFlow>, CatalogueError> flows_with_verdict(search::Verdict verdict,
                                                                                  std::int64_t limit = -1) const;
  std::variant<std::vector<SearchRecord>, CatalogueError> searches() const;
  // The recorded blocks of the search with these parameters, by block number.
  std::variant<std::vector<BlockRow>, CatalogueError> blocks(const std::string& parameters) const;

  // Adds the searches, blocks and flows of the catalogue at `path` (checked as open does)
  // in one transaction: a block or a flow already held must have the same figures, and is
  // kept once. Nothing is written on an error; for a flow held with other figures what
  // identifies it is put in `conflicting` (when given).
  std::optional<CatalogueError> absorb(const std::string& path, FlowKey* conflicting = nullptr);
  // The stored figures of the flow `key` as one text (equal texts: equal figures), or
  // nullopt when the catalogue holds no such flow.
  std::variant<std::optional<std::string>, CatalogueError> flow_figures(const FlowKey& key) const;

 private:
  Catalogue(sql::Connection c, std::string path, int version)
      : db_(std::move(c)), path_(std::move(path)), version_(version) {}
  // One attempt of open; `busy` tells that it failed on a lock.
  static std::variant<std::unique_ptr<Catalogue>, CatalogueError> open_once(const std::string& path, Access access,
                                                                          bool& busy);
  CatalogueError failure(const sql::DbError& e) const;
  // Every flow (no verdict), or those of one verdict in in_order's order.
  std::variant<std::vector<search::FoundFlow>, CatalogueError> select_flows(std::optional<search::Verdict> verdict,
                                                                            std::int64_t limit) const;
  sql::Connection db_;
  std::string path_;
  bool writable_ = false;
  std::string owner_;  // this search's name in claims: host, process and moment
  sql::Connection::Mode mode_ = sql::Connection::Mode::read_only;
  int version_ = schema_version;  // 2 for a file of version 2 opened read-only
  std::int64_t search_id_ = -1;
};

// Merges the catalogues `inputs` (of the parts of one search, or of one search run more
// than once) into `output`, created when missing. Every input, and an existing output
// that holds any search, must hold the same searches (the same parameters); a block or a
// flow in two of them must have the same figures (a flow that differs is named, with
// both files). On an error the output is as it was (a new one
// is removed).
std::optional<CatalogueError> merge_catalogues(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace catalogue
