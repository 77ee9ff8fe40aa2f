// The map file of analyze --map --db, on real SQLite files: rows read back as written, a
// map is found again by its identity and size, several maps share a file, and a file of
// another kind (not SQLite, a search's catalogue) is refused, as a map file is by the
// catalogue.
#include "catalogue/map_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "catalogue/catalogue.h"

namespace {

class MapStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "map_store_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  static std::unique_ptr<catalogue::MapStore> open(const std::string& file, const std::string& identity, int columns,
                                                   int rows) {
    auto opened = catalogue::MapStore::open(file, identity, columns, rows);
    if (auto* message = std::get_if<std::string>(&opened)) {
      ADD_FAILURE() << *message;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<catalogue::MapStore>>(opened));
  }
  static std::map<int, std::string> rows_of(const catalogue::MapStore& store) {
    auto rows = store.rows();
    if (auto* message = std::get_if<std::string>(&rows)) ADD_FAILURE() << *message;
    return std::get<std::map<int, std::string>>(rows);
  }
  std::string dir_;
};

TEST_F(MapStoreTest, RowsReadBackByTheirMapAndARowIsWrittenOnce) {
  const std::string file = path("maps.db");
  const std::string bytes(72 * 3, '\x07'), other(72 * 3, '\x00');
  {
    auto a = open(file, "map a", 3, 10);
    ASSERT_TRUE(a);
    EXPECT_TRUE(rows_of(*a).empty());
    EXPECT_FALSE(a->put({{4, bytes}, {0, std::string("\x01\x02\x00", 3) + std::string(213, 'x')}}));
    // A row already held is kept as it was.
    EXPECT_FALSE(a->put({{4, other}}));
    auto b = open(file, "map b", 3, 10);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->put({{4, other}}));
  }
  auto a = open(file, "map a", 3, 10);
  ASSERT_TRUE(a);
  const auto rows = rows_of(*a);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(4), bytes);
  EXPECT_EQ(rows.at(0).substr(0, 3), std::string("\x01\x02\x00", 3));
  auto b = open(file, "map b", 3, 10);
  ASSERT_TRUE(b);
  EXPECT_EQ(rows_of(*b), (std::map<int, std::string>{{4, other}}));
}

TEST_F(MapStoreTest, RefusesWhatIsNotThisMapsFile) {
  const std::string file = path("maps.db");
  ASSERT_TRUE(open(file, "map a", 3, 10));
  // The same map with another size.
  auto resized = catalogue::MapStore::open(file, "map a", 4, 10);
  ASSERT_TRUE(std::holds_alternative<std::string>(resized));
  EXPECT_NE(std::get<std::string>(resized).find("another number of points"), std::string::npos);
  // A file that is not SQLite, and a directory.
  std::ofstream(path("text.db")) << "not a database, but long enough to be read as one's header......\n";
  auto text = catalogue::MapStore::open(path("text.db"), "map a", 3, 10);
  ASSERT_TRUE(std::holds_alternative<std::string>(text));
  EXPECT_NE(std::get<std::string>(text).find("not a map file"), std::string::npos) << std::get<std::string>(text);
  auto folder = catalogue::MapStore::open(dir_, "map a", 3, 10);
  EXPECT_TRUE(std::holds_alternative<std::string>(folder));
  // A search's catalogue is no map file, and a map file no catalogue.
  auto made = catalogue::Catalogue::open(path("search.db"), catalogue::Catalogue::Access::read_write);
  ASSERT_TRUE((std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(made)));
  auto search = catalogue::MapStore::open(path("search.db"), "map a", 3, 10);
  ASSERT_TRUE(std::holds_alternative<std::string>(search));
  EXPECT_NE(std::get<std::string>(search).find("such as a search's catalogue"), std::string::npos);
  auto as_catalogue = catalogue::Catalogue::open(file, catalogue::Catalogue::Access::read_only);
  EXPECT_TRUE(std::holds_alternative<catalogue::CatalogueError>(as_catalogue));
}

}  // namespace
