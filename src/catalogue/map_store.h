// The rows of a parameter map (quadflow analyze --map --db FILE) in SQLite, so that a
// stopped map resumes where it stopped. Its own file kind, apart from the catalogue of a
// search: a map file is refused as a catalogue and a catalogue as a map file.
//
// Schema version 1 (PRAGMA user_version = 1, PRAGMA application_id = 0x51464D50):
//   maps(id, identity UNIQUE, columns, rows)
//   map_rows(map, row, points BLOB, PRIMARY KEY(map, row))
// `identity` is the text the caller makes of everything a row's values depend on (the
// flow, the axes, the settings, the start), so that several maps share a file and a row
// is only ever reused by the map it belongs to. A row is one statement, written whole or
// not at all (kill -9, a power cut). Knows nothing of what a row's bytes hold.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/sqlite.h"

namespace catalogue {

constexpr std::int64_t map_application_id = 0x51464D50;
constexpr int map_schema_version = 1;

class MapStore {
 public:
  // Opens (creating when missing) the file and the map of `identity`, recording its size
  // when new; a map of that identity with another size, a file that is not SQLite, or an
  // SQLite file of another kind is refused with one line naming the file.
  static std::variant<std::unique_ptr<MapStore>, std::string> open(const std::string& path,
                                                                     const std::string& identity, int columns,
                                                                     int rows);

  // The rows recorded so far, by row index.
  std::variant<std::map<int, std::string>, std::string> rows() const;
  // Records rows (index, bytes) in one transaction; a row already held is left as it was.
  std::optional<std::string> put(const std::vector<std::pair<int, std::string>>& rows);

 private:
  MapStore(sql::Connection c, std::string path) : db_(std::move(c)), path_(std::move(path)) {}
  sql::Connection db_;
  std::string path_;
  std::int64_t map_ = -1;
};

}  // namespace catalogue
