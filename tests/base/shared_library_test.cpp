// The loader of shared libraries, on the system's own C library: a function found works,
// a missing library or symbol is named in the reason, and a table is loaded once however
// many threads ask at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/shared_library.h"

namespace base {
namespace {

// The versioned name, since on many Linux systems plain libc.so is a linker script, which the
// dynamic loader cannot open.
constexpr const char* c_library = "libc.so.6";

TEST(SharedLibrary, FindsAFunctionThatWorks) {
  auto opened = SharedLibrary::open(c_library);
  ASSERT_TRUE(std::holds_alternative<SharedLibrary>(opened)) << std::get<std::string>(opened);
  int (*parse)(const char*) = nullptr;
  // An empty optional means found; otherwise it holds the reason. The symbol carries no type, so
  // the pointer must be declared with atoi's real signature.
  EXPECT_EQ(std::get<SharedLibrary>(opened).look_up(parse, "atoi"), std::nullopt);
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse("4711"), 4711);
}

TEST(SharedLibrary, SaysWhatIsMissing) {
  const auto missing = SharedLibrary::open("libquadflow-no-such-library.so.0");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  // rfind from position 0 tests the prefix only: what follows the colon may differ between
  // systems.
  EXPECT_EQ(std::get<std::string>(missing).rfind("cannot load libquadflow-no-such-library.so.0: ", 0), 0u)
      << std::get<std::string>(missing);

  auto opened = SharedLibrary::open(c_library);
  ASSERT_TRUE(std::holds_alternative<SharedLibrary>(opened));
  void (*none)() = nullptr;
  EXPECT_EQ(std::get<SharedLibrary>(opened).look_up(none, "quadflow_no_such_symbol"),
            std::string("libc.so.6 has no quadflow_no_such_symbol"));
  EXPECT_EQ(none, nullptr);
}

TEST(SharedLibrary, FindsOnlyWhatIsLoadedAlready) {
  EXPECT_TRUE(SharedLibrary::find_loaded(c_library));  // this test runs on it
  EXPECT_FALSE(SharedLibrary::find_loaded("libquadflow-no-such-library.so.0"));
}

struct Table {
  int (*parse)(const char*) = nullptr;
};

// Counts runs of either loader below; each test that uses it sets it to 0 first.
std::atomic<int> loads{0};

// The local library object ends with this function while the table's pointer is called later; the
// C library stays mapped because the test process itself runs on it.
std::variant<Table, std::string> load_table() {
  ++loads;
  auto opened = SharedLibrary::open(c_library);
  if (auto* why = std::get_if<std::string>(&opened)) return *why;
  Table t;
  if (auto why = std::get<SharedLibrary>(opened).look_up(t.parse, "atoi")) return *why;
  return t;
}

std::variant<Table, std::string> fail_to_load() {
  ++loads;
  return std::string("cannot load it");
}

TEST(LoadedOnce, LoadsOnceForAllThreads) {
  loads = 0;
  LoadedOnce<Table> table(load_table);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // An empty result means the table is there, so ready reaches 8 only if every thread saw
      // success, whichever of them ran the loader.
      if (!table.load()) ++ready;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(ready, 8);
  EXPECT_EQ(table.get().parse("-12"), -12);
}

TEST(LoadedOnce, GivesTheSameFailureEveryTime) {
  loads = 0;
  LoadedOnce<Table> table(fail_to_load);
  EXPECT_EQ(table.load(), std::string("cannot load it"));
  // The first failure is kept: the second call gives the same reason without running the loader
  // again, so loads stays at 1.
  EXPECT_EQ(table.load(), std::string("cannot load it"));
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace base
