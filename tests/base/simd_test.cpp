// The SIMD vectors and the dispatch: the shift rounding gives the nearest integer with ties
// to even in every lane, at both widths, as the processor's own rounding does; widest()
// picks the AVX2 function exactly where the processor has AVX2.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/simd.h"

namespace base::simd {
namespace {

template <std::size_t lanes>
std::vector<std::int64_t> rounded(const std::vector<double>& values) {
  using V = Vectors<lanes>;
  std::vector<std::int64_t> out(values.size());
  for (std::size_t i = 0; i + lanes <= values.size(); i += lanes) {
    store(out.data() + i, round_to_integer<typename V::Integers>(load<typename V::Doubles>(values.data() + i)));
  }
  return out;
}

TEST(Simd, ShiftRoundingIsToNearestTiesToEven) {
  const std::vector<double> values = {0.5,    1.5,  2.5,      -0.5,      -1.5,     -2.5,
                                      0.4999, 3.75, -1234.49, 1048575.5, -2097151.5, 0x1p50 + 0.5};
  std::vector<std::int64_t> expected;
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  for (double v : values) expected.push_back(std::llrint(v));
  EXPECT_EQ(expected[0], 0);  // the rule the test holds them to
  EXPECT_EQ(expected[2], 2);
  EXPECT_EQ(rounded<2>(values), expected);
  EXPECT_EQ(rounded<4>(values), expected);
}

int four() { return 4; }
int two() { return 2; }

TEST(Simd, WidestPicksAvx2WhereThereIsAvx2) {
  EXPECT_EQ(widest(&four, &two)(), __builtin_cpu_supports("avx2") ? 4 : 2);
  EXPECT_EQ(has_avx2(), static_cast<bool>(__builtin_cpu_supports("avx2")));
}

}  // namespace
}  // namespace base::simd
