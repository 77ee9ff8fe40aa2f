// The search layer: the space and its numbering, the symmetry classes and their
// canonical members, the rescaling, the filters, the screen, the confirmation, the
// driver and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <set>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/equations.h"
#include "flow/vector_field.h"
#include "search/driver.h"
#include "search/report.h"
#include "search/symmetry.h"

namespace search {
namespace {

Space make_space(const SpaceSpec& spec) {
  auto made = Space::make(spec);
  if (auto* e = std::get_if<SpecError>(&made)) ADD_FAILURE() << e->message;
  return std::get<Space>(std::move(made));
}

Flow from_code(const std::string& code) {
  Flow f;
  EXPECT_TRUE(flow_from_code(code, f)) << code;
  return f;
}

Flow builtin(const char* letter) { return from_code(flow::catalogue_code(letter)); }

// A flow given as (place, tenths) pairs.
Flow flow_of(std::initializer_list<std::pair<int, int>> terms) {
  Flow f;
  for (auto [p, v] : terms) f.units[p] = static_cast<Unit>(v);
  return f;
}

// Places by equation and term, so that flows read like their equations.
constexpr int dx = 0, dy = 10, dz = 20;
constexpr int one = 0, x = 1, xx = 2, xy = 3, xz = 4, y = 5, yy = 6, yz = 7, z = 8, zz = 9;

// A store in memory that keeps every block, in the order recorded.
struct MemoryStore : BlockStore {
  std::map<std::int64_t, BlockResult> blocks;
  std::optional<std::string> open(const std::string&, std::int64_t, Resumed&) override { return std::nullopt; }
  std::optional<std::string> record(const BlockResult& r) override {
    EXPECT_TRUE(blocks.emplace(r.block, r).second) << "block " << r.block << " recorded twice";
    return std::nullopt;
  }
  std::vector<FoundFlow> found() const {
    std::vector<FoundFlow> out;
    for (const auto& [b, r] : blocks) out.insert(out.end(), r.candidates.begin(), r.candidates.end());
    return out;
  }
};

TEST(SpaceSpecTest, ParsesAndRefuses) {
  static const struct {
    const char* text;
    std::vector<int> values;  // empty: refused
    int scale = 10;
  } cases[] = {
      {"-1,1", {-10, 10}},
      {"1,-1,1", {-10, 10}},
      {"0.5,-2.5", {-25, 5}},
      {"-0.3:0.2", {-3, -2, -1, 1, 2}},
      {"-7.7,17.8", {-77, 178}},
      {"-7.8", {-78}},  // tenths beyond a code's range: flows without codes
      {"17.9", {179}},
      {"1.50,-.5", {-5, 15}},
      {"1.00000", {10}},
      {"1.", {}},
      {"1,0", {}},
      {"a", {}},
      {"", {}},
      {"1:", {}},
      {"0:0", {}},
      {"1:2:3:4", {}},
      // Values of more decimals: the scale of the most, the values in its units.
      {"0.25", {25}, 100},
      {"-2.5,-1,0.25,1", {-250, -100, 25, 100}, 100},
      {"1,0.001", {1, 1000}, 1000},
      {"-0.0001,2", {-1, 20000}, 10000},
      {"-10,28,-2.6667", {-100000, -26667, 280000}, 10000},  // Lorenz's values
      {"-0.0001,200", {}},  // 2000000 units of 0.0001: beyond max_units
      {"-20.5,300", {-205, 3000}},
      {"-20.25,300", {-2025, 30000}, 100},
      {"0.12345", {}},
      {"1e3", {}},
      {"10001,0.01", {}},                   // 1000100 units of 0.01: beyond max_units
      // LO:HI:STEP, the step's decimals counted.
      {"1:2:3", {10}},
      {"-1:1:0.5", {-10, -5, 5, 10}},
      {"-1:1:0.25", {-100, -75, -50, -25, 25, 50, 75, 100}, 100},
      {"0:1:0.3", {3, 6, 9}},
      {"1:2:0", {}},
      {"1:2:-1", {}},
      {"2:1:0.5", {}},
  };
  for (const auto& c : cases) {
    const auto r = parse_coefficients(c.text);
    if (c.values.empty()) {
      EXPECT_TRUE(std::holds_alternative<SpecError>(r)) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<CoefficientValues>(r)) << c.text << ": " << std::get<SpecError>(r).message;
      EXPECT_EQ(std::get<CoefficientValues>(r).values, c.values) << c.text;
      EXPECT_EQ(std::get<CoefficientValues>(r).scale, c.scale) << c.text;
    }
  }
  static const struct {
    const char* text;
    int lo, hi;  // lo < 0: refused
  } counts[] = {{"5", 5, 5}, {"5-6", 5, 6}, {"30", 30, 30}, {"0", -1, 0}, {"31", -1, 0},
                {"6-5", -1, 0}, {"-5", -1, 0}, {"5-", -1, 0}, {"x", -1, 0}};
  for (const auto& c : counts) {
    const auto r = parse_count_range(c.text, 1, "--terms");
    if (c.lo < 0) {
      EXPECT_TRUE(std::holds_alternative<SpecError>(r)) << c.text;
    } else {
      ASSERT_TRUE((std::holds_alternative<std::pair<int, int>>(r))) << c.text;
      EXPECT_EQ((std::get<std::pair<int, int>>(r)), (std::pair{c.lo, c.hi})) << c.text;
    }
  }
}

TEST(FilterTest, TriviallyRegularSupports) {
  static const struct {
    const char* name;
    Flow f;
    bool regular;
  } cases[] = {
      {"case B", builtin("B"), false},
      {"dz has no term", flow_of({{dx + y, 1}, {dy + xz, 1}, {dy + x, 1}}), true},
      {"no quadratic term", flow_of({{dx + y, 1}, {dy + z, 1}, {dz + x, 1}}), true},
      {"z used by nothing", flow_of({{dx + y, 1}, {dy + xx, 1}, {dz + x, 1}}), true},
      {"x closed on itself", flow_of({{dx + xx, 1}, {dy + z, 1}, {dz + xy, 1}}), true},
      {"x, y closed", flow_of({{dx + y, 1}, {dy + xx, 1}, {dy + x, 1}, {dz + xz, 1}}), true},
      {"all coupled", flow_of({{dx + y, 1}, {dy + z, 1}, {dz + xx, 1}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(trivially_regular(support_of(c.f)), c.regular) << c.name;
}

// The field of f at p, in long double.
std::array<long double, 3> field(const Flow& f, const std::array<long double, 3>& p) {
  flow::CoefficientTable a{};
  flow::decode_case_code(case_code(f), a);
  return {flow::flow_dx(a, p[0], p[1], p[2]), flow::flow_dy(a, p[0], p[1], p[2]), flow::flow_dz(a, p[0], p[1], p[2])};
}

// Every map is a change of variables: the image's field at the mapped point is the
// mapped field.
TEST(SymmetryTest, ImagesAreTheFlowInNewVariables) {
  Flow f;
  for (int p = 0; p < places; ++p) f.units[p] = static_cast<Unit>(p + 1 - 2 * (p % 3 == 0) * (p + 1));
  const std::array<long double, 3> p{0.3L, -1.7L, 2.9L};
  const auto fp = field(f, p);
  std::set<Flow> images;
  for (int m = 0; m < symmetry_count; ++m) {
    const auto& map = symmetry_maps()[m];
    std::array<long double, 3> u{}, expected{};
    for (int i = 0; i < 3; ++i) {
      u[i] = map.sign[i] * p[map.source[i]];
      expected[i] = map.sign[i] * fp[map.source[i]];
    }
    const Flow g = apply_symmetry(m, f);
    const auto gu = field(g, u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(static_cast<double>(gu[i]), static_cast<double>(expected[i]), 1e-9) << "map " << m << " equation " << i;
    images.insert(g);
  }
  EXPECT_EQ(images.size(), 48u) << "a flow with no symmetry has 48 distinct images";
  EXPECT_EQ(apply_symmetry(0, f), f);
}

// The canonical-form table: every image of a flow has the flow's canonical member, and
// the canonical members of different classes differ. Over a whole small space, the
// classes' orbits partition it exactly.
TEST(SymmetryTest, CanonicalMemberTable) {
  const Space defaults = make_space(SpaceSpec{});
  SpaceSpec tenths;
  tenths.terms_min = tenths.terms_max = 6;
  tenths.values = std::get<CoefficientValues>(parse_coefficients("-4:4")).values;
  const Space wide = make_space(tenths);
  static const struct {
    const char* name;
    const char* code;
    bool in_default;
  } cases[] = {
      {"case A", flow::catalogue_code("A"), true},
      {"case B", flow::catalogue_code("B"), true},
      {"case C", flow::catalogue_code("C"), true},
      {"case F", flow::catalogue_code("F"), false},
      {"case G", flow::catalogue_code("G"), false},
  };
  std::set<Flow> canonicals;
  for (const auto& c : cases) {
    const Flow f = from_code(c.code);
    const Space& space = c.in_default ? defaults : wide;
    ASSERT_TRUE(space.contains(f)) << c.name;
    const auto canon = space.canonical_member(f);
    ASSERT_TRUE(canon) << c.name;
    EXPECT_TRUE(space.is_canonical(*canon)) << c.name;
    EXPECT_TRUE(*canon <= f) << c.name;
    for (int m = 0; m < symmetry_count; ++m) {
      EXPECT_EQ(space.canonical_member(apply_symmetry(m, f)), canon) << c.name << " map " << m;
    }
    EXPECT_TRUE(canonicals.insert(*canon).second) << c.name << " shares a class with an earlier case";
  }

  SpaceSpec small;
  small.nonlinear_min = small.nonlinear_max = 2;
  const Space space = make_space(small);
  std::int64_t classes = 0;
  Count covered = 0;
  std::set<Flow> seen;
  space.for_each_flow(0, static_cast<std::int64_t>(space.size()), [&](const Flow& f) {
    if (!space.is_canonical(f)) return;
    ++classes;
    std::set<Flow> orbit;
    for (int m = 0; m < symmetry_count; ++m) {
      const Flow g = apply_symmetry(m, f);
      if (!space.contains(g)) continue;
      orbit.insert(g);
      ASSERT_EQ(space.canonical_member(g), f) << case_code(g);
    }
    for (const Flow& g : orbit) ASSERT_TRUE(seen.insert(g).second) << case_code(g) << " in two classes";
    covered += orbit.size();
  });
  EXPECT_EQ(covered, space.size()) << "the orbits of the canonical flows cover every flow once";
  EXPECT_GT(classes, 1000);
}

// One flow per class whatever space it was found in: the code the default search reports
// for case B is case B's class; every image of a case has that case's representative and
// no two cases share one.
TEST(SymmetryTest, ClassRepresentativeIsOneFlowPerClass) {
  Flow found;
  ASSERT_TRUE(flow_from_code("QCMMMMMMCMMMMMMMCMMCMMMMWMMMMMM", found));
  EXPECT_NE(found, builtin("B"));
  EXPECT_EQ(class_representative(found), class_representative(builtin("B")));
  std::set<Flow> classes;
  for (const char* letter : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S"}) {
    const Flow f = builtin(letter);
    const Flow representative = class_representative(f);
    EXPECT_TRUE(representative <= f) << letter;
    for (int m = 0; m < symmetry_count; ++m) {
      EXPECT_EQ(class_representative(apply_symmetry(m, f)), representative) << letter << " map " << m;
    }
    EXPECT_TRUE(classes.insert(representative).second) << letter << " shares a class with an earlier case";
  }
}

TEST(SpaceTest, NumberingVisitsEveryFlowOnce) {
  SpaceSpec spec;
  spec.terms_min = 4;
  spec.terms_max = 5;
  spec.values = {-10, 5};
  const Space space = make_space(spec);
  std::set<Flow> seen;
  std::int64_t n = 0;
  space.for_each_flow(0, static_cast<std::int64_t>(space.size()), [&](const Flow& f) {
    EXPECT_TRUE(space.contains(f)) << case_code(f);
    EXPECT_TRUE(seen.insert(f).second) << case_code(f);
    ++n;
  });
  EXPECT_EQ(static_cast<Count>(n), space.size());
  // A block that starts inside a support gives the same flows as numbering one by one.
  for (Count first : {Count{0}, Count{4095}, space.size() / 3, space.size() - 2}) {
    Count i = first;
    space.for_each_flow(first, 40, [&](const Flow& f) { EXPECT_EQ(f, space.flow_at(i++)) << static_cast<std::uint64_t>(first); });
    EXPECT_EQ(i, std::min(first + 40, space.size()));
  }
}

TEST(SpaceTest, RefusesSpacesItCannotList) {
  SpaceSpec huge;
  huge.terms_min = 1;
  huge.terms_max = 30;
  EXPECT_TRUE(std::holds_alternative<SpecError>(Space::make(huge)));
  SpaceSpec tenths;
  tenths.terms_min = tenths.terms_max = 7;
  tenths.values = std::get<CoefficientValues>(parse_coefficients("-7.7:17.8")).values;
  const auto made = Space::make(tenths);
  ASSERT_TRUE(std::holds_alternative<Space>(made));
  EXPECT_FALSE(exhaustive_blocks(std::get<Space>(made))) << "only a random search fits";
}

TEST(NormaliseTest, RescalingsShareOneNormalForm) {
  // Case A, and the same flow with t doubled (every coefficient times 2), and with
  // x = 2X (dX = y/2; dy = -2X + yz; dz = 1 - y^2): all one class.
  const Flow a = builtin("A");
  Flow doubled = a;
  for (auto& v : doubled.units) v = static_cast<Unit>(v * 2);
  const Flow x_scaled = flow_of({{dx + y, 5}, {dy + x, -20}, {dy + yz, 10}, {dz + one, 10}, {dz + yy, -10}});
  const auto na = normalise_flow(a);
  ASSERT_TRUE(na);
  EXPECT_EQ(normalise_flow(doubled), na);
  EXPECT_EQ(normalise_flow(x_scaled), na);
  EXPECT_EQ(*na, a) << "case A is its own normal form: its first four independent places are 1 in magnitude";
  const std::uint32_t pivots = pivot_places(support_of(a));
  EXPECT_EQ(std::popcount(pivots), 4);
}

TEST(NormaliseTest, NormalisedSpaceHoldsOneMemberPerRescaling) {
  SpaceSpec spec;
  spec.values = std::get<CoefficientValues>(parse_coefficients("-2:2")).values;
  const Space plain = make_space(spec);
  spec.normalise = true;
  const Space normal = make_space(spec);
  EXPECT_LT(normal.size() * 100, plain.size()) << "four of five coefficients are fixed to magnitude 1";
  // Case B's flow in tenths, rescaled (t by 2): its canonical member in the normalised
  // space is case B's.
  Flow b2 = builtin("B");
  for (auto& v : b2.units) v = static_cast<Unit>(v * 2);
  EXPECT_EQ(normal.canonical_member(*normalise_flow(b2)), normal.canonical_member(builtin("B")));
}

TEST(ScreenTest, VerdictsAndLaneIndependence) {
  static const struct {
    const char* name;
    Flow f;
    ScreenVerdict verdict;
  } cases[] = {
      {"case B", builtin("B"), ScreenVerdict::chaotic},
      {"case C", builtin("C"), ScreenVerdict::chaotic},
      {"blow-up dx = x^2", flow_of({{dx + xx, 10}, {dy + x, 10}, {dz + y, 10}}), ScreenVerdict::unbounded},
      {"rest point", flow_of({{dx + x, -10}, {dy + y, -10}, {dz + z, -10}, {dz + xx, 10}}), ScreenVerdict::equilibrium},
      {"oscillator", flow_of({{dx + y, 10}, {dy + x, -10}, {dz + z, -10}}), ScreenVerdict::periodic},
      {"nothing moves", Flow{}, ScreenVerdict::equilibrium},
  };
  std::vector<Flow> all;
  for (const auto& c : cases) all.push_back(c.f);
  // Many copies, so that each flow runs in different lanes beside different flows.
  std::vector<Flow> mixed;
  for (int k = 0; k < 7; ++k) {
    for (std::size_t i = 0; i < all.size(); ++i) mixed.push_back(all[(i * 5 + k) % all.size()]);
  }
  const auto alone = screen_flows(all);
  const auto together = screen_flows(mixed);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(alone[i].verdict, cases[i].verdict) << cases[i].name;
    const auto single = screen_flows({all[i]});
    EXPECT_EQ(single[0].exponent, alone[i].exponent) << cases[i].name;
  }
  for (std::size_t j = 0; j < mixed.size(); ++j) {
    const std::size_t i = static_cast<std::size_t>(std::find(all.begin(), all.end(), mixed[j]) - all.begin());
    EXPECT_EQ(together[j].exponent, alone[i].exponent) << cases[i].name << " copy " << j;
    EXPECT_EQ(together[j].end_time, alone[i].end_time) << cases[i].name << " copy " << j;
  }
  EXPECT_NEAR(alone[0].exponent, 0.21, 0.03) << "case B's largest exponent";
}

// A flow given at a finer scale: its units over the scale, one division.
Flow at_scale(Flow f, int scale) {
  for (auto& v : f.units) v = static_cast<Unit>(v * (scale / f.scale));
  f.scale = scale;
  return f;
}

// A space of values finer than tenths holds and screens those values: the same table at
// another scale is the same flow to the screen, and a coefficient of 1.05 is not 1.
TEST(FineValuesTest, TheSpaceAndTheScreenWorkOnTheValuesGiven) {
  const Flow b = builtin("B");
  const Flow b100 = at_scale(b, 100);
  EXPECT_EQ(table_of(b100), table_of(b));
  EXPECT_EQ(case_code(b100), case_code(b)) << "tenths at any scale keep their code";
  Flow finer = b100;
  finer.units[dy + y] = -105;  // dy = x - 1.05 y
  EXPECT_EQ(case_code(finer), "");
  EXPECT_EQ(table_of(finer)[1 + dy + y], -105.0L / 100.0L);
  EXPECT_EQ(flow::format_equations(table_of(finer)), "dx = y*z; dy = x - 1.05*y; dz = 1 - x*y");

  const auto screened = screen_flows({b, b100, finer});
  EXPECT_EQ(screened[1].exponent, screened[0].exponent);
  EXPECT_EQ(screened[1].end_time, screened[0].end_time);
  EXPECT_NE(screened[2].exponent, screened[0].exponent) << "the screen rounded 1.05 to a tenth";
  EXPECT_EQ(screened[2].verdict, ScreenVerdict::chaotic);

  SpaceSpec spec;
  spec.values = {-100, -25, 25, 100};
  spec.scale = 100;
  EXPECT_EQ(describe_spec(spec), "terms=5-5 nonlinear=0-30 values=-1,-0.25,0.25,1 normalise=0");
  const Space space = make_space(spec);
  Count n = 0;
  space.for_each_flow(0, 20000, [&](const Flow& f) {
    ++n;
    EXPECT_EQ(f.scale, 100);
    EXPECT_TRUE(space.contains(f));
    const auto canonical = space.canonical_member(f);
    ASSERT_TRUE(canonical);
    EXPECT_TRUE(space.contains(*canonical));
  });
  EXPECT_EQ(n, 20000);
  EXPECT_FALSE(space.contains(b)) << "a flow of another scale is not one of the space";
  spec.normalise = true;
  const Space normal = make_space(spec);
  // B doubled in time at the scale 100 normalises back to B's member (pivots 1, not 0.1).
  Flow b2 = b100;
  for (auto& v : b2.units) v = static_cast<Unit>(v * 2);
  const auto nb2 = normalise_flow(b2, -max_units, max_units);
  ASSERT_TRUE(nb2);
  EXPECT_EQ(nb2->scale, 100);
  EXPECT_EQ(normal.canonical_member(*nb2), normal.canonical_member(b100));
}

// A flow without a code is reported by its equations and reproduced by --flow.
TEST(FineValuesTest, AFlowWithoutACodeIsReportedByItsEquations) {
  FoundFlow f;
  f.flow = at_scale(builtin("B"), 100);
  f.flow.units[dy + y] = -105;
  f.confirmation.verdict = Verdict::chaotic;
  f.start = code_start();
  const std::string text = format_found_text({f});
  EXPECT_NE(text.find("dx = y*z; dy = x - 1.05*y; dz = 1 - x*y\n  no case code  5 terms, 2 quadratic"), std::string::npos) << text;
  EXPECT_NE(text.find("quadflow --analyze --time 50000 --flow 'dx = y*z; dy = x - 1.05*y; dz = 1 - x*y'"),
            std::string::npos)
      << text;
  const std::string json = format_found_json({f});
  EXPECT_NE(json.find("{\"code\":null,\"equations\":\"dx = y*z; dy = x - 1.05*y; dz = 1 - x*y\""), std::string::npos)
      << json;
}

// Motions that only look chaotic for a while are not confirmed, by the confirmation alone
// and not by the search's whole sequence (screen, recheck, confirmation).
TEST(ConfirmTest, NoFalsePositives) {
  static const struct {
    const char* name;
    const char* code;
    bool chaotic;
    ScreenVerdict first_screen = ScreenVerdict::chaotic;
  } cases[] = {
      {"case B", flow::catalogue_code("B"), true},
      // dx = -xy - y; dy = -z; dz = -x + y: a positive largest exponent, with volumes
      // growing at the rate 1 on average: it drifts off slowly. The screen's mean
      // divergence already counts it unbounded; the confirmation would not call it chaotic
      // either.
      {"slow drift", "QMMMCMCMMMMMMMMMMMMCMMCMMMWMMMM", false, ScreenVerdict::unbounded},
      // dx = -1 + z^2; dy = -xz - y; dz = y: the screen's exponent is positive over its
      // window, but the spectrum's middle exponent is not zero: the motion is still
      // settling.
      // dx = -x^2 + z^2; dy = -xz + z; dz = y: a largest exponent of about 0.05 over
      // t = 500 to 1000, regular motion by t = 2500: a long transient.
      {"long transient", "QMMCMMMMMMWMMMMCMMMWMMMMMMWMMMM", false},
      {"settling motion", "QCMMMMMMMMWMMMMCCMMMMMMMMMWMMMM", false},
  };
  // The screen and the confirmation from the start these motions were found at, (0.05,
  // 0.05, 0.05) exactly; the whole search below from its own starts.
  const Start at{0.05, 0.05, 0.05};
  for (const auto& c : cases) {
    const Flow f = from_code(c.code);
    const auto screened = screen_flows({f}, SearchParameters{}.recheck, {at});
    EXPECT_EQ(screen_flows({f}, {}, {at})[0].verdict, c.first_screen) << c.name << ": the first screen";
    const auto r = confirm_chaos(f, screened[0], flow::Point{at[0], at[1], at[2]});
    EXPECT_EQ(r.verdict == Verdict::chaotic, c.chaotic) << c.name << ": " << verdict_name(r.verdict) << " " << r.reason;
    const SearchParameters p;
    BlockResult block = screen_classes({f}, p);
    for (std::size_t i = 0; i < block.candidates.size(); ++i) confirm_candidate(block, i, p);
    const bool found = block.counts[static_cast<int>(Verdict::chaotic)] == 1;
    EXPECT_EQ(found, c.chaotic) << c.name;
    if (c.chaotic) {
      EXPECT_NEAR(r.exponents[0] + r.exponents[1] + r.exponents[2], r.mean_divergence, 0.005) << c.name;
      EXPECT_GT(r.kaplan_yorke, 2) << c.name;
      EXPECT_LT(r.kaplan_yorke, 3) << c.name;
    }
  }
}

// Flows the search's spaces once confirmed wrongly. What each truly does comes from an
// integration independent of this code (RK4 at steps 0.01 and 0.005 over t = 50,000):
// the confirmation must give that or doubtful, never chaotic where that integration is
// not, through the analysis's own checks (the same verdict as `quadflow analyze`).
TEST(ConfirmTest, FlowsWrongAtTheSearchsStepGetTheVerdictOfAFinerIntegration) {
  static const struct {
    const char* name;
    const char* code;
    Verdict verdict;
    const char* failed;  // a check that failed, or ""
    double exponent;     // lambda1 of the finer integration, for a chaotic verdict
    flow::Point start = search_start;  // where the screen found it
  } cases[] = {
      // Rare excursions to |r| ~ 1e5 that steps of 0.02 and 0.005 cannot follow; chaotic
      // with lambda1 0.1425 at step 0.002. The confirmation's window from a code's start
      // (the single-precision 0.05) meets one, as analyze's does: the exponents' sum
      // misses the mean divergence, and the flow is doubtful, never chaotic.
      {"excursions", "Q:MMMMMMMMVMMMMMDMM@MMMMUM>MMMM", Verdict::doubtful, "sum", 0},
      // Chaotic at 0.02 only.
      {"chaotic at 0.02 only", "QMCMMMCMMMMMlMMMMMMCMMMMMCMMMtM", Verdict::periodic, "", 0},
      // x settles at -1, (y, z) a harmonic oscillator.
      {"invariant plane", "QMMMCMCMMMMMMMMCMMMMMMMMWWMMMWM", Verdict::planar, "extents", 0},
      // Periodic at 0.02 only: chaotic at 0.01 (0.090) and 0.005 (0.094).
      {"periodic at 0.02 only", "QMCMMMCMMCMMMMMMMMCoMMoMMMMMMMM", Verdict::chaotic, "", 0.092},
      // Found from (0.05, 0.05, -0.05) and stored chaotic (0.034) by the version before
      // the persistence check: chaotic at 0.02 and 0.01, periodic at 0.005 and 0.0025.
      {"chaotic down to 0.01 only", "QMMMMMCMMMMCWMMMFMMCMMMMMpMMMMM", Verdict::doubtful, "persists", 0,
       flow::Point{0.05f, 0.05f, -0.05f}},
      // A chaotic transient that ends within the confirmation's window: lambda1 0.027 over
      // its first quarter, 0.00002 over its last (stored chaotic with 0.018 before the
      // settling check); periodic at 0.01 and 0.005.
      {"a transient that settles", "QMMCMMCMMCMMMMMMMMMWMM<MMM3MMMM", Verdict::doubtful, "settling", 0},
  };
  for (const auto& c : cases) {
    const Flow f = from_code(c.code);
    const auto screened = screen_flows({f}, SearchParameters{}.recheck);
    const auto r = confirm_chaos(f, screened[0], c.start);
    EXPECT_STREQ(verdict_name(r.verdict), verdict_name(c.verdict)) << c.name << ": " << r.reason;
    std::string failed;
    for (const auto& check : r.checks) {
      if (!check.passed && failed.empty()) failed = check.name;
    }
    EXPECT_EQ(failed, c.failed) << c.name << ": " << r.reason;
    if (c.verdict != Verdict::chaotic) {
      EXPECT_NE(r.reason, "") << c.name;
    } else {
      EXPECT_NEAR(r.exponents[0], c.exponent, 0.01) << c.name;
    }
  }
}

// Case A preserves volume: conservative, not chaotic (from its own start, where its
// chaotic sea lies); a dissipative case stays chaotic.
TEST(ConfirmTest, VolumePreservingChaosIsConservative) {
  const Flow a = builtin("A");
  const auto screened = screen_flows({a}, SearchParameters{}.recheck);
  const auto r = confirm_chaos(a, screened[0], flow::Point{0, 5, 0});
  EXPECT_EQ(r.verdict, Verdict::conservative) << verdict_name(r.verdict) << " " << r.reason;
  EXPECT_EQ(r.kaplan_yorke, 3);
  EXPECT_NEAR(r.mean_divergence, 0, 0.002);
  const Flow b = builtin("B");
  EXPECT_EQ(confirm_chaos(b, screen_flows({b}, SearchParameters{}.recheck)[0], search_start).verdict,
            Verdict::chaotic);
}

// The 19 cases, each from its own start, pass the confirmation's checks (its shorter
// window and step check included): chaotic, and case A conservative.
TEST(ConfirmTest, TheBuiltInCasesAreConfirmed) {
  for (const auto& entry : flow::case_catalogue) {
    const std::string letter = entry.letter;
    const Flow f = builtin(entry.letter);
    const auto screened = screen_flows({f}, SearchParameters{}.recheck);
    const auto r = confirm_chaos(f, screened[0], letter == "A" ? flow::Point{0, 5, 0} : search_start);
    EXPECT_EQ(r.verdict, letter == "A" ? Verdict::conservative : Verdict::chaotic)
        << letter << ": " << verdict_name(r.verdict) << " " << r.reason;
  }
}

// The summary line counts every verdict; the two the checks added only when some flow
// has them, so a search without them prints the line it always did.
TEST(ReportTest, TheSummaryCountsConservativeAndPlanarFlowsWhenThereAreAny) {
  SearchSummary s;
  s.counts[static_cast<int>(Verdict::chaotic)] = 4;
  s.counts[static_cast<int>(Verdict::doubtful)] = 3;
  s.counts[static_cast<int>(Verdict::periodic)] = 2;
  s.classes = 9;
  EXPECT_EQ(format_summary(s), "4 chaotic, 3 doubtful, 2 periodic, 0 equilibrium, 0 unbounded; 9 classes in 0.0 s");
  s.counts[static_cast<int>(Verdict::conservative)] = 1;
  s.counts[static_cast<int>(Verdict::planar)] = 5;
  EXPECT_EQ(format_summary(s),
            "4 chaotic, 1 conservative, 5 planar, 3 doubtful, 2 periodic, 0 equilibrium, 0 unbounded; 9 classes in 0.0 s");
}

// Stiff flows whose tangent vector the screens' step stretches (a large exponent at step
// 0.05) and which move regularly at the confirmation's step: the fine recheck counts them
// periodic, and they never reach the confirmation.
TEST(ScreenTest, TheFineRecheckSortsOutWhatOnlyTheCoarseStepMakesChaotic) {
  const SearchParameters p;
  for (const char* code : {"QCMWCMMMMMMMMMMMMMMMWMMMMCMMMMM", "QCMMMMMMCMMMMCMMMMMMWMMMMMCMMMM"}) {
    const Flow f = from_code(code);
    EXPECT_EQ(screen_flows({f}, p.screen)[0].verdict, ScreenVerdict::chaotic) << code;
    const auto coarse = screen_flows({f}, p.recheck)[0];
    EXPECT_EQ(coarse.verdict, ScreenVerdict::chaotic) << code;
    EXPECT_GT(coarse.exponent, 1) << code;
    EXPECT_EQ(screen_flows({f}, p.fine_recheck)[0].verdict, ScreenVerdict::periodic) << code;
    const BlockResult block = screen_classes({f}, p);
    EXPECT_TRUE(block.candidates.empty()) << code;
    EXPECT_EQ(block.counts[static_cast<int>(Verdict::periodic)], 1) << code;
  }
}

// The default search: five terms, coefficients -1 and 1. Of the built-in cases, A, B and
// C lie in this space (the others have six terms or other values). B and C are found;
// A is conservative and from (0.05, 0.05, 0.05) moves on a torus (every exponent zero),
// so its class is rightly not reported chaotic.
TEST(SearchTest, DefaultSearchFindsTheBuiltInCasesOfItsSpace) {
  SearchParameters p;
  MemoryStore store;
  int calls = 0;
  SearchProgress last;
  const auto out = run_search(p, store, [&](const SearchProgress& pr) {
    ++calls;
    EXPECT_GE(pr.blocks_done, last.blocks_done);
    last = pr;
  });
  ASSERT_FALSE(out.error) << *out.error;
  const Space space = make_space(p.space);
  EXPECT_EQ(out.summary.classes, 27190) << "classes of the default space";
  EXPECT_EQ(out.summary.blocks_done, out.summary.blocks_total);
  EXPECT_EQ(calls, out.summary.blocks_total);
  EXPECT_EQ(last.classes_total, out.summary.classes);
  std::int64_t counted = 0;
  for (auto n : out.summary.counts) counted += n;
  EXPECT_EQ(counted, out.summary.classes);

  std::set<Flow> chaotic;
  for (const auto& f : store.found()) {
    if (f.confirmation.verdict == Verdict::chaotic) chaotic.insert(f.flow);
  }
  EXPECT_EQ(static_cast<std::int64_t>(chaotic.size()), out.summary.counts[static_cast<int>(Verdict::chaotic)]);
  for (const char* letter : {"B", "C"}) {
    EXPECT_TRUE(chaotic.count(*space.canonical_member(builtin(letter)))) << "case " << letter;
  }
  EXPECT_FALSE(chaotic.count(*space.canonical_member(builtin("A")))) << "case A from the start moves on a torus";
  for (const Flow& f : chaotic) EXPECT_TRUE(space.is_canonical(f)) << case_code(f);

  const std::string text = format_found_text(store.found());
  EXPECT_NE(text.find(case_code(*space.canonical_member(builtin("B")))), std::string::npos) << text;
  const std::string json = format_found_json(store.found());
  EXPECT_EQ(json.front(), '[');
  EXPECT_EQ(static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')), chaotic.size());
}

// The sign images of the start: case E's class in the normalised space of five terms,
// two quadratic, from -7.7 to 17.8, drifts off from a code's own start and is chaotic
// from (-0.05, 0.05, 0.05): the search screens it from there and confirms it from there.
TEST(StartsTest, AClassWhoseAttractorLiesInAnotherOctantIsFoundFromThere) {
  SpaceSpec five;
  five.nonlinear_min = five.nonlinear_max = 2;
  five.values = std::get<CoefficientValues>(parse_coefficients("-7.7:17.8")).values;
  five.normalise = true;
  const Space space = make_space(five);
  const Flow e = *space.canonical_member(builtin("E"));
  EXPECT_NE(screen_flows({e})[0].verdict, ScreenVerdict::chaotic) << "from a code's own start";

  const SearchParameters p;
  BlockResult block = screen_classes({e}, p);
  ASSERT_EQ(block.candidates.size(), 1u);
  const Start found_from = block.candidates[0].start;
  EXPECT_NE(found_from, code_start());
  const auto starts = search_starts(p);
  EXPECT_NE(std::find(starts.begin() + 1, starts.begin() + 8, found_from), starts.begin() + 8);
  confirm_candidate(block, 0, p);
  EXPECT_EQ(block.candidates[0].confirmation.verdict, Verdict::chaotic) << block.candidates[0].confirmation.reason;
  // Case E's largest exponent, 0.0772 at t = 200000 (the README's table).
  EXPECT_NEAR(block.candidates[0].confirmation.exponents[0], 0.0772, 0.005);
  EXPECT_EQ(block.counts[static_cast<int>(Verdict::chaotic)], 1);
}

// The extra starts: a fixed draw of the seed (the same numbers on every machine, dyadic
// and within their radius), part of the search's identity; case A's conservative sea,
// which no start near the origin reaches, is found from one of them.
TEST(StartsTest, ExtraStartsAreSeededAndReachCaseAsSea) {
  SearchParameters p;
  EXPECT_EQ(search_starts(p).size(), 8u);
  const Start c = code_start();
  EXPECT_EQ(c[0], static_cast<double>(0.05f));
  EXPECT_EQ(search_starts(p)[0], c);
  EXPECT_EQ(search_starts(p)[7], (Start{-c[0], -c[1], -c[2]}));
  p.extra_starts = 16;
  p.start_seed = 7;
  const auto starts = search_starts(p);
  ASSERT_EQ(starts.size(), 24u);
  EXPECT_EQ(starts, search_starts(p));
  std::set<Start> distinct(starts.begin() + 8, starts.end());
  EXPECT_EQ(distinct.size(), 16u);
  for (int j = 0; j < 16; ++j) {
    const double radius = static_cast<double>(1 << (j % 4));
    for (double x : starts[static_cast<std::size_t>(8 + j)]) {
      EXPECT_LE(std::fabs(x), radius);
      EXPECT_EQ(x * 64 / radius, std::floor(x * 64 / radius)) << "a multiple of R/64";
    }
  }
  SearchParameters other = p;
  other.start_seed = 8;
  EXPECT_NE(search_starts(other), starts);
  EXPECT_NE(describe_search(other), describe_search(p));
  SearchParameters fewer = p;
  fewer.extra_starts = 15;
  EXPECT_NE(describe_search(fewer), describe_search(p));
  EXPECT_EQ(search_starts(fewer), std::vector<Start>(starts.begin(), starts.end() - 1));
  // Two of seed 7's starts, written out: the draw may not change with the machine or the
  // compiler.
  EXPECT_EQ(starts[8], (Start{-0.671875, 0.734375, 0.9375}));  // R = 1
  EXPECT_EQ(starts[11], (Start{1.625, 6.375, 5.625}));         // R = 8

  const Flow a = *make_space(SpaceSpec{}).canonical_member(builtin("A"));
  EXPECT_TRUE(screen_classes({a}, SearchParameters{}).candidates.empty()) << "from the sign images: a torus";
  SearchParameters with_starts;
  with_starts.extra_starts = 8;
  const BlockResult block = screen_classes({a}, with_starts);
  ASSERT_EQ(block.candidates.size(), 1u);
  const auto tried = search_starts(with_starts);
  EXPECT_NE(std::find(tried.begin() + 8, tried.end(), block.candidates[0].start), tried.end());
}

TEST(SearchTest, RandomDrawIsReproducible) {
  SearchParameters p;
  p.random = RandomDraw{1000, 7};
  const Space space = make_space(p.space);
  const BlockResult a = search_block(space, p, 0);
  const BlockResult b = search_block(space, p, 0);
  EXPECT_EQ(a.classes, 1000);
  EXPECT_EQ(a.counts, b.counts);
  ASSERT_EQ(a.candidates.size(), b.candidates.size());
  for (std::size_t i = 0; i < a.candidates.size(); ++i) EXPECT_EQ(a.candidates[i].flow, b.candidates[i].flow);
  std::set<Flow> draws, other;
  for (std::uint64_t i = 0; i < 200; ++i) {
    const Flow f = random_flow(space, 7, i);
    EXPECT_TRUE(space.contains(f)) << i;
    EXPECT_EQ(f, random_flow(space, 7, i));
    draws.insert(f);
    other.insert(random_flow(space, 8, i));
  }
  EXPECT_GT(draws.size(), 190u);
  EXPECT_NE(draws, other);
}

TEST(SearchTest, StopEndsAfterTheBlocksUnderWay) {
  SearchParameters p;
  p.threads = 2;
  MemoryStore store;
  const auto out = run_search(p, store, {}, [&] { return store.blocks.size() >= 3; });
  ASSERT_FALSE(out.error);
  EXPECT_TRUE(out.summary.stopped);
  EXPECT_GE(store.blocks.size(), 3u);
  EXPECT_LE(store.blocks.size(), 5u);
  EXPECT_EQ(out.summary.blocks_done, static_cast<std::int64_t>(store.blocks.size()));
}

// The plan hands out the blocks of its shard one at a time, never listing them: a space
// of 9,672,247,179,218 blocks (every coefficient from -7.7 to 17.8) and a draw of 10^12
// flows were planned as vectors of every block (terabytes, then a failure after the
// search was recorded). Blocks already done are skipped, and a store that shares its
// blocks with another search decides which ones this search takes.
TEST(PlanTest, BlocksAreHandedOutLazilyAndSharedThroughTheStore) {
  struct SharingStore : MemoryStore {
    std::set<std::int64_t> others;  // claimed by another search
    std::vector<std::int64_t> recorded_before;
    std::vector<std::pair<std::vector<std::int64_t>, bool>> asked;
    std::optional<std::string> open(const std::string&, std::int64_t, Resumed& r) override {
      r.done = recorded_before;
      return std::nullopt;
    }
    std::variant<std::vector<std::int64_t>, std::string> claim(const std::vector<std::int64_t>& wanted,
                                                               bool others_too) override {
      asked.push_back({wanted, others_too});
      std::vector<std::int64_t> out;
      for (auto b : wanted) {
        if (others_too || !others.count(b)) out.push_back(b);
      }
      return out;
    }
  };
  static const struct {
    const char* name;
    SearchParameters p;
    Shard shard;
    std::int64_t blocks_total;
  } cases[] = {
      {"every coefficient", [] {
         SearchParameters p;
         p.space.values = std::get<CoefficientValues>(parse_coefficients("-7.7:17.8")).values;
         return p;
       }(), {1, 1}, 9672247179218},
      {"10^12 draws", [] {
         SearchParameters p;
         p.random = RandomDraw{1000000000000ULL, 3};
         return p;
       }(), {1, 1}, 244140625},
      {"a shard of them", [] {
         SearchParameters p;
         p.random = RandomDraw{1000000000000ULL, 3};
         return p;
       }(), {3, 1000}, 244141},
  };
  for (const auto& c : cases) {
    SharingStore store;
    const std::int64_t first = c.shard.index - 1, step = c.shard.count;
    // first + 1: another shard's block, or (one shard) the first of these again.
    store.recorded_before = {first + step, first + 3 * step, first + 1};
    store.others = {first + 2 * step};
    auto planned = plan_search(c.p, store, c.shard);
    ASSERT_TRUE(std::holds_alternative<SearchPlan>(planned)) << c.name << ": " << std::get<std::string>(planned);
    SearchPlan& plan = std::get<SearchPlan>(planned);
    EXPECT_EQ(plan.summary.blocks_total, c.blocks_total) << c.name;
    EXPECT_EQ(plan.summary.blocks_done, 2) << c.name;
    std::vector<std::int64_t> given;
    for (int k = 0; k < 5; ++k) given.push_back(plan.next_block(store, 2).value_or(-1));
    EXPECT_EQ(given, (std::vector<std::int64_t>{first, first + 4 * step, first + 5 * step, first + 6 * step,
                                                first + 7 * step}))
        << c.name;
    // Two at a time, the done ones never asked for.
    ASSERT_GE(store.asked.size(), 2u);
    EXPECT_EQ(store.asked[0].first, (std::vector<std::int64_t>{first, first + 2 * step})) << c.name;
    EXPECT_FALSE(store.asked[0].second);
    EXPECT_LT(plan.handed_out.size(), 10u) << c.name;
  }
  // After the last unclaimed block, the ones under another's claim that are still not
  // recorded, never one this search handed out itself.
  struct TailStore : SharingStore {
    std::set<std::int64_t> recorded_now;  // by the other search, since
    std::variant<std::vector<std::int64_t>, std::string> claim(const std::vector<std::int64_t>& wanted,
                                                               bool others_too) override {
      std::vector<std::int64_t> out;
      for (auto b : wanted) {
        if (!recorded_now.count(b) && (others_too || !others.count(b))) out.push_back(b);
      }
      return out;
    }
  } tail;
  tail.others = {1, 2, 200};
  tail.recorded_now = {2};
  SearchParameters whole;  // the default space: 288 blocks
  auto planned = plan_search(whole, tail);
  ASSERT_TRUE(std::holds_alternative<SearchPlan>(planned));
  SearchPlan& plan = std::get<SearchPlan>(planned);
  std::vector<std::int64_t> given;
  while (const auto b = plan.next_block(tail, 4)) given.push_back(*b);
  EXPECT_FALSE(plan.error);
  ASSERT_EQ(given.size(), 287u);
  EXPECT_EQ(given[0], 0);
  EXPECT_EQ(given[1], 3);
  EXPECT_EQ(given[284], 287);
  EXPECT_EQ(given[285], 1) << "another's claim, unrecorded";
  EXPECT_EQ(given[286], 200);
  EXPECT_FALSE(plan.next_block(tail, 4)) << "the end stays the end";
}

// A feed that shares confirmations, as a cluster's rank 0 does: screened blocks come back
// with their candidates unconfirmed, the candidates go out again as confirmation work
// (only when welcome), the feed answers "later" while confirmations may still come,
// and the blocks it assembles are the ones the single process computes.
TEST(SearchTest, AFeedThatSharesConfirmationsAssemblesTheSameBlocks) {
  SearchParameters p;
  p.space.nonlinear_min = p.space.nonlinear_max = 2;
  p.threads = 3;
  MemoryStore single;
  ASSERT_FALSE(run_search(p, single).error);

  struct SharingFeed : BlockFeed {
    std::vector<std::int64_t> todo;
    std::size_t next = 0;
    int screening = 0;
    std::deque<ConfirmTask> tasks;
    std::map<std::int64_t, std::pair<BlockResult, std::size_t>> held;
    std::map<std::int64_t, BlockResult> done;
    int laters = 0;
    std::size_t early = 0;  // confirmations handed out while blocks were still to come
    Work next_work(bool welcome) override {
      Work w;
      if (welcome && !tasks.empty()) {
        w.kind = Work::Kind::confirmation;
        w.task = tasks.front();
        tasks.pop_front();
        if (next < todo.size()) ++early;
      } else if (next < todo.size()) {
        w.kind = Work::Kind::block;
        w.block = todo[next++];
        ++screening;
      } else if (screening > 0 || !tasks.empty()) {
        w.kind = Work::Kind::later;
        ++laters;
      }
      return w;
    }
    std::optional<std::string> deliver(BlockResult&& r) override {
      --screening;
      for (const auto& c : r.candidates) EXPECT_EQ(c.confirmation.exponents[0], 0) << "unconfirmed";
      if (r.candidates.empty()) {
        done[r.block] = std::move(r);
      } else {
        for (std::size_t i = 0; i < r.candidates.size(); ++i) {
          tasks.push_back(ConfirmTask{r.block, static_cast<std::int32_t>(i), r.candidates[i]});
        }
        held[r.block] = {r, r.candidates.size()};
      }
      return std::nullopt;
    }
    std::optional<std::string> deliver_confirmation(ConfirmTask&& t) override {
      auto& [r, remaining] = held.at(t.block);
      r.candidates[static_cast<std::size_t>(t.index)].confirmation = t.candidate.confirmation;
      ++r.counts[static_cast<int>(t.candidate.confirmation.verdict)];
      if (--remaining == 0) done[t.block] = r;
      return std::nullopt;
    }
    bool shares_confirmations() const override { return true; }
  } feed;
  const Space space = make_space(p.space);
  std::string error;
  const auto blocks = search_blocks(space, p, error);
  ASSERT_TRUE(blocks) << error;
  for (std::int64_t b = 0; b < *blocks; ++b) feed.todo.push_back(b);
  ASSERT_FALSE(compute_blocks(space, p, feed, p.threads));
  EXPECT_TRUE(feed.tasks.empty());
  EXPECT_GT(feed.laters, 0) << "the feed had to ask the engine to wait for the last confirmations";
  // The engine takes confirmations as they come, not only once the blocks have run out.
  EXPECT_GT(feed.early, 0u);
  ASSERT_EQ(feed.done.size(), single.blocks.size());
  std::size_t confirmed = 0;
  for (const auto& [b, r] : single.blocks) {
    const BlockResult& shared = feed.done.at(b);
    EXPECT_EQ(shared.classes, r.classes) << b;
    EXPECT_EQ(shared.counts, r.counts) << b;
    ASSERT_EQ(shared.candidates.size(), r.candidates.size()) << b;
    for (std::size_t i = 0; i < r.candidates.size(); ++i) {
      EXPECT_EQ(shared.candidates[i].flow, r.candidates[i].flow);
      EXPECT_EQ(shared.candidates[i].confirmation.exponents, r.candidates[i].confirmation.exponents);
      EXPECT_EQ(shared.candidates[i].confirmation.verdict, r.candidates[i].confirmation.verdict);
      ++confirmed;
    }
  }
  EXPECT_GT(confirmed, 0u);
}

}  // namespace
}  // namespace search
