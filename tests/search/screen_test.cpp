// The screen's results over a few thousand classes of the default space, from its first
// start and one sign image, at the settings of the screen, the probe and the rechecks: held
// to the digest of the single-register kernel they were first computed with, so that the
// way the kernel keeps its registers in flight can never change what a search stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "search/driver.h"

namespace search {
namespace {

// FNV-1a over the bytes of every figure of every result, in order.
struct Digest {
  std::uint64_t value = 14695981039346656037ull;
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  void add(const ScreenResult& r) {
    const int verdict = static_cast<int>(r.verdict);
    add(&verdict, sizeof verdict);
    add(&r.exponent, sizeof r.exponent);
    add(&r.end_time, sizeof r.end_time);
    add(&r.extent, sizeof r.extent);
  }
};

std::vector<Flow> default_classes(Count first, std::int64_t count) {
  auto made = Space::make(SpaceSpec{});
  EXPECT_TRUE(std::holds_alternative<Space>(made));
  const Space& space = std::get<Space>(made);
  std::vector<Flow> classes;
  space.for_each_flow(first, count, [&](const Flow& f) {
    if (space.is_canonical(f)) classes.push_back(f);
  });
  return classes;
}

TEST(ScreenDigest, TheScreensResultsAreThoseOfTheSingleRegisterKernel) {
  const SearchParameters p;
  const std::vector<Start> starts = search_starts(p);
  ASSERT_GE(starts.size(), 4u);
  // Two stretches of the numbering: the first classes, and some later where other terms
  // mix in the registers.
  std::vector<Flow> classes = default_classes(0, 60000);
  const std::vector<Flow> later = default_classes(600000, 60000);
  classes.insert(classes.end(), later.begin(), later.end());
  ASSERT_GT(classes.size(), 1000u) << "of " << static_cast<double>(std::get<Space>(Space::make(SpaceSpec{})).size());
  static const struct {
    const char* what;
    const ScreenSettings SearchParameters::*settings;
    int start;
    std::uint64_t digest;
  } cases[] = {
      {"screen from the code's start", &SearchParameters::screen, 0, 15826699601893038953ull},
      {"probe from a sign image", &SearchParameters::probe, 3, 6608471702066162153ull},
      {"recheck from a sign image", &SearchParameters::recheck, 5, 2417084659522222200ull},
      {"fine recheck", &SearchParameters::fine_recheck, 0, 13152792820568348588ull},
  };
  for (const auto& c : cases) {
    Digest d;
    const auto results =
        screen_flows(classes, p.*c.settings, std::vector<Start>(classes.size(), starts[static_cast<std::size_t>(c.start)]));
    ASSERT_EQ(results.size(), classes.size());
    for (const ScreenResult& r : results) d.add(r);
    EXPECT_EQ(d.value, c.digest) << c.what << " over " << classes.size() << " classes";
  }
}

}  // namespace
}  // namespace search
