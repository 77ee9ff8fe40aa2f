/*
 * Turns textual limits on term counts and coefficients into a finite, numbered space of
 * three-equation flows, and converts between index and flow. Space::make lists the term patterns
 * (supports) that pass the filters and keeps a running total of their flows; for_each_flow and
 * flow_at find an index in those totals and decode the rest as digits over the value lists.
 * Membership applies the same filters without walking the list. The canonical tests combine it
 * with the symmetry maps and, in a normalised space, with rescaling, to pick one flow among
 * equivalents. Block counting and random draws rest on the size and the index order.
 */
#include "search/space.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "search/symmetry.h"

namespace search {

namespace {

// One value as a whole number of 10^-max_decimals: optional sign, digits, optionally '.'
// and up to max_decimals digits (further ones only zeros: 1.50 is 1.5); its decimals
// (trailing zeros not counted) beside it. nullopt when it is no such number or its
// magnitude reaches 10^6.
struct Decimal {
  long long fine;  // the value times 10^max_decimals
  // 0 for a whole number; parse_coefficients takes the largest of these to choose the common
  // scale.
  int decimals;
};
// A point must be followed by a digit but need not be preceded by one: ".5" is read, "5." is
// refused.
std::optional<Decimal> parse_decimal(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long whole = 0;
  int digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    whole = whole * 10 + (text[i++] - '0');
    // Leading zeros count as digits too, so "0000001" is refused although its value is small.
    // Stopping at the seventh digit also keeps `whole` far from overflow.
    if (++digits > 6) return std::nullopt;
  }
  long long fraction = 0;
  int places = 0, decimals = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      ++digits;
      if (places == max_decimals) {
        if (text[i] != '0') return std::nullopt;
        continue;
      }
      fraction = fraction * 10 + (text[i] - '0');
      ++places;
      // Only a non-zero digit moves the count: "1.50" ends with places 2 but decimals 1, and
      // "1.05" with both at 2.
      if (text[i] != '0') decimals = places;
    }
  }
  // Refuses an empty text, a lone sign, and anything left over after the number, such as a space
  // or a second point.
  if (digits == 0 || i != text.size()) return std::nullopt;
  // Pads the fraction to the full number of places so that it can be added to the scaled whole
  // part. If four places were kept, "1.5" would give fraction 5000 and value 15000.
  for (; places < max_decimals; ++places) fraction *= 10;
  long long power = 1;
  for (int k = 0; k < max_decimals; ++k) power *= 10;
  const long long v = whole * power + fraction;
  return Decimal{negative ? -v : v, decimals};
}

// Always gives at least one part, and keeps empty ones: "1,,2" has an empty middle part and "1,"
// an empty last one. Both number parsers refuse an empty part, so stray separators end in an error
// rather than being skipped.
std::vector<std::string> split(const std::string& text, char c) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(c, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

// Expects a scale that is a power of ten. -1205 units at scale 100 become "-12.05", and 20 units
// at scale 10 become "2". The sign is written apart because -5 at scale 10 has whole part 0, which
// would lose it.
std::string units_text(int units, int scale) {
  std::string s = units < 0 ? "-" : "";
  const int a = std::abs(units);
  s += std::to_string(a / scale);
  if (a % scale) {
    // Adding the scale puts a 1 before the remainder, which substr then drops: remainder 5 at
    // scale 100 gives "105", then "05". The remainder is not zero here, so the loop below meets a
    // non-zero digit before the string runs out.
    std::string fraction = std::to_string(scale + a % scale).substr(1);  // leading zeros kept
    while (fraction.back() == '0') fraction.pop_back();
    s += "." + fraction;
  }
  return s;
}

namespace {

// Scaling exponents of place p over (log x, log y, log z, log t): the coefficient of
// term m in equation e is multiplied by X^m / X_e * T when x = X*u etc. and t = T*s.
std::array<double, 4> scaling_form(int p) {
  const int e = p / 10;
  const auto& q = term_exponents[p % 10];
  std::array<double, 4> f{static_cast<double>(q[0]), static_cast<double>(q[1]), static_cast<double>(q[2]), 1.0};
  // Dividing by the scale of the equation's own variable. The term xy in the first equation has
  // exponents (1, 1, 0), so its form is (0, 1, 0, 1): only the scales of y and time change that
  // coefficient.
  f[e] -= 1;
  return f;
}

// Counts of subsets: the closed-subsystem test needs, for each equation, which variables
// it uses.
std::array<int, 3> used_variables(std::uint32_t support) {
  // Bit v of an equation's entry is set when a term of that equation contains variable v; a
  // constant term sets none.
  std::array<int, 3> used{};
  for (int p = 0; p < places; ++p) {
    if (!(support >> p & 1)) continue;
    const auto& q = term_exponents[p % 10];
    for (int v = 0; v < 3; ++v) {
      if (q[v] > 0) used[p / 10] |= 1 << v;
    }
  }
  return used;
}

// One SplitMix64 step: the state moves on by a fixed odd constant and the output is a mixed copy
// of it, so the caller's state alone determines all later draws.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

// "5" gives the pair 5, 5 and "5-6" gives 5, 6. Since '-' is the separator, "-5" splits into an
// empty part and "5" and is refused. More than two parts leave both ends unset and reach the same
// error.
std::variant<std::pair<int, int>, SpecError> parse_count_range(const std::string& text, int lowest,
                                                               const char* what) {
  const auto parts = split(text, '-');
  auto number = [](const std::string& s) -> std::optional<int> {
    // Two digits at most, so the value cannot overflow before the range check.
    if (s.empty() || s.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  std::optional<int> lo, hi;
  if (parts.size() == 1) {
    lo = hi = number(parts[0]);
  } else if (parts.size() == 2) {
    lo = number(parts[0]);
    hi = number(parts[1]);
  }
  const std::string range = std::to_string(lowest) + " to 30";
  if (!lo || !hi) return SpecError{std::string(what) + " must be N or MIN-MAX (" + range + "), not '" + text + "'"};
  if (*lo < lowest || *hi > 30 || *lo > *hi) {
    return SpecError{std::string(what) + " '" + text + "' is out of range: " + range + ", MIN not above MAX"};
  }
  return std::pair{*lo, *hi};
}

// Accepts a comma list or a range and returns strictly ascending, non-zero values in units of
// 1/scale. "0.5,1.25" needs two decimals, so the scale is 100 and the values are 50 and 125.
std::variant<CoefficientValues, SpecError> parse_coefficients(const std::string& text) {
  // The numbers first: their most decimals give the scale, then each is checked in it.
  std::vector<std::string> words;
  const auto range = split(text, ':');
  if (range.size() > 3) return SpecError{"coefficients '" + text + "': a range is LO:HI or LO:HI:STEP"};
  words = range.size() > 1 ? range : split(text, ',');
  std::vector<long long> fine;
  // Starts at 1 so that whole numbers also get scale 10, the smallest Space::make accepts: "1,2"
  // becomes 10 and 20.
  int decimals = 1;
  for (const auto& word : words) {
    const auto d = parse_decimal(word);
    if (!d) {
      return SpecError{"coefficient '" + word + "' is not a number below 1000000 with at most " +
                       std::to_string(max_decimals) + " decimals"};
    }
    fine.push_back(d->fine);
    decimals = std::max(decimals, d->decimals);
  }
  CoefficientValues out;
  long long per_unit = 1;  // 10^-max_decimals steps in one unit
  for (int k = decimals; k < max_decimals; ++k) per_unit *= 10;
  out.scale = 1;
  for (int k = 0; k < decimals; ++k) out.scale *= 10;
  auto in_units = [&](std::size_t i) -> std::variant<long long, SpecError> {
    // Exact division: no word has more than `decimals` decimals, so `fine` is a multiple of
    // per_unit.
    const long long u = fine[i] / per_unit;
    if (u < -max_units || u > max_units) {
      return SpecError{"coefficient '" + words[i] + "' is outside -" + units_text(max_units, out.scale) + " to " +
                       units_text(max_units, out.scale) + ", the range of values with " + std::to_string(decimals) +
                       " decimals"};
    }
    return u;
  };
  std::vector<long long> units;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto u = in_units(i);
    if (auto* e = std::get_if<SpecError>(&u)) {
      // A step is no value: only its own size matters.
      if (range.size() == 3 && i == 2) {
        units.push_back(fine[i] / per_unit);
        continue;
      }
      return *e;
    }
    units.push_back(std::get<long long>(u));
  }
  if (range.size() > 1) {
    const long long lo = units[0], hi = units[1];
    // Without a step the range goes by 0.1 whatever the scale: 1 unit at scale 10, 10 units at
    // scale 100.
    const long long step = range.size() == 3 ? units[2] : out.scale / 10;
    if (step <= 0) return SpecError{"coefficient range '" + text + "': the step must be positive"};
    // Checked before the loop, so a tiny step cannot fill memory. A range with HI below LO passes
    // here, gathers nothing below and is refused as empty.
    if ((hi - lo) / step + 1 > 2 * max_units) {
      return SpecError{"coefficient range '" + text + "' holds too many values"};
    }
    for (long long v = lo; v <= hi; v += step) {
      // Values count up from LO, so HI is included only when a step lands on it, and 0 is left out
      // silently: "0:1:0.3" gives 3, 6 and 9 at scale 10.
      if (v != 0) out.values.push_back(static_cast<int>(v));
    }
    if (out.values.empty()) return SpecError{"coefficient range '" + text + "' holds no non-zero value"};
    return out;
  }
  for (long long u : units) {
    // A zero written in a list is an error, unlike one that a range merely passes over.
    if (u == 0) return SpecError{"coefficient 0 in '" + text + "': a term's coefficient is not zero"};
    out.values.push_back(static_cast<int>(u));
  }
  // Space::make demands strictly ascending values, so order and repeats are settled here:
  // "1,0.5,1.0" becomes 5, 10.
  std::sort(out.values.begin(), out.values.end());
  out.values.erase(std::unique(out.values.begin(), out.values.end()), out.values.end());
  return out;
}

// Values are written as decimals, so 5 at scale 10 and 50 at scale 100 both read "0.5" and the
// text does not show the scale.
std::string describe_spec(const SpaceSpec& spec) {
  std::string values;
  for (int v : spec.values) values += (values.empty() ? "" : ",") + units_text(v, spec.scale);
  return "terms=" + std::to_string(spec.terms_min) + "-" + std::to_string(spec.terms_max) +
         " nonlinear=" + std::to_string(spec.nonlinear_min) + "-" + std::to_string(spec.nonlinear_max) +
         " values=" + values + " normalise=" + (spec.normalise ? "1" : "0");
}

// True for three kinds of support: an equation without terms (its variable stays constant), no
// quadratic term (the flow is linear), or one or two variables whose equations use no others. The
// last form an autonomous system of lower dimension, which cannot be chaotic by itself.
// Coefficients play no part, so one call decides for every flow of the support.
bool trivially_regular(std::uint32_t support) {
  for (int e = 0; e < 3; ++e) {
    if (((support >> (10 * e)) & 0x3FF) == 0) return true;
  }
  bool quadratic = false;
  for (int p = 0; p < places; ++p) quadratic |= (support >> p & 1) && is_quadratic_term(p % 10);
  if (!quadratic) return true;
  const auto used = used_variables(support);
  // Bit v of `subset` stands for variable v. 1 to 6 are the proper non-empty subsets; 7 is left
  // out because all three variables are closed in any flow.
  for (int subset = 1; subset < 7; ++subset) {
    bool closed = true;
    for (int e = 0; e < 3; ++e) {
      if ((subset >> e & 1) && (used[e] & ~subset)) closed = false;
    }
    if (closed) return true;
  }
  return false;
}

// Picks, in ascending place order, the places whose scaling forms are linearly independent, at
// most four because there are four scales. The choice depends on the support alone, which lets
// make, for_each_flow and contains agree on it. The terms x in the first equation and y in the
// second both have form (0, 0, 0, 1), so when nothing else intervenes only the first becomes a
// pivot.
std::uint32_t pivot_places(std::uint32_t support) {
  // Row-reduced basis of the forms taken so far.
  std::array<std::array<double, 4>, 4> basis{};
  std::array<int, 4> lead{};
  int rank = 0;
  std::uint32_t pivots = 0;
  for (int p = 0; p < places && rank < 4; ++p) {
    if (!(support >> p & 1)) continue;
    auto f = scaling_form(p);
    // Removes what the earlier pivots already account for; a form that is left with nothing
    // depends on them.
    for (int r = 0; r < rank; ++r) {
      const double c = f[lead[r]];
      for (int k = 0; k < 4; ++k) f[k] -= c * basis[r][k];
    }
    int best = -1;
    for (int k = 0; k < 4; ++k) {
      // Takes the largest remaining entry to limit rounding error, and treats entries up to 1e-9
      // as zero.
      if (std::fabs(f[k]) > 1e-9 && (best < 0 || std::fabs(f[k]) > std::fabs(f[best]))) best = k;
    }
    if (best < 0) continue;
    const double d = f[best];
    for (int k = 0; k < 4; ++k) f[k] /= d;
    // Clears the new lead from the earlier rows, so each lead occurs in one row only and the
    // reduction above works in any row order.
    for (int r = 0; r < rank; ++r) {
      const double c = basis[r][best];
      for (int k = 0; k < 4; ++k) basis[r][k] -= c * f[k];
    }
    basis[rank] = f;
    lead[rank] = best;
    ++rank;
    pivots |= 1u << p;
  }
  return pivots;
}

std::optional<Flow> normalise_flow(const Flow& f, int lowest, int highest) {
  const std::uint32_t support = support_of(f);
  const std::uint32_t pivots = pivot_places(support);
  // Solve form_p . s = -log|c_p| for the pivots (Gauss-Jordan; free unknowns 0).
  std::array<std::array<double, 5>, 4> rows{};
  int n = 0;
  for (int p = 0; p < places; ++p) {
    if (!(pivots >> p & 1)) continue;
    const auto form = scaling_form(p);
    for (int k = 0; k < 4; ++k) rows[n][k] = form[k];
    rows[n][4] = -std::log(std::fabs(f.units[p] / 10.0));
    ++n;
  }
  std::array<int, 4> lead{};
  for (int r = 0; r < n; ++r) {
    // The pivots' forms are linearly independent, so some entry of the row is non-zero and the
    // division below is defined.
    int best = 0;
    for (int k = 1; k < 4; ++k) {
      if (std::fabs(rows[r][k]) > std::fabs(rows[r][best])) best = k;
    }
    lead[r] = best;
    const double d = rows[r][best];
    for (int k = 0; k < 5; ++k) rows[r][k] /= d;
    for (int o = 0; o < n; ++o) {
      if (o == r) continue;
      const double c = rows[o][best];
      for (int k = 0; k < 5; ++k) rows[o][k] -= c * rows[r][k];
    }
  }
  std::array<double, 4> s{};
  // After full elimination no row contains another row's lead, so with the free unknowns at 0 the
  // last column is the solution itself.
  for (int r = 0; r < n; ++r) s[lead[r]] = rows[r][4];
  Flow out;
  out.scale = f.scale;
  for (int p = 0; p < places; ++p) {
    if (f.units[p] == 0) continue;
    if (pivots >> p & 1) {
      out.units[p] = static_cast<Unit>(f.units[p] < 0 ? -f.scale : f.scale);
      continue;
    }
    const auto form = scaling_form(p);
    double e = 0;
    for (int k = 0; k < 4; ++k) e += form[k] * s[k];
    const double v = f.units[p] * std::exp(e);
    const double r = std::nearbyint(v);
    // The rescaled coefficient must be a whole number of units up to rounding error, non-zero and
    // in range. The range test comes before the narrowing cast to Unit.
    if (std::fabs(v - r) > 1e-6 * std::max(1.0, std::fabs(v)) || r < lowest || r > highest || r == 0) {
      return std::nullopt;
    }
    out.units[p] = static_cast<Unit>(r);
  }
  return out;
}

// Flow indices follow the order built here: term count first, then ascending support mask, then
// the values. Changing that order or a filter renumbers the flows.
std::variant<Space, SpecError> Space::make(const SpaceSpec& spec) {
  if (spec.terms_min < 1 || spec.terms_max > places || spec.terms_min > spec.terms_max) {
    return SpecError{"the term counts must be 1 to 30, MIN not above MAX"};
  }
  if (spec.nonlinear_min < 0 || spec.nonlinear_max > places || spec.nonlinear_min > spec.nonlinear_max) {
    return SpecError{"the counts of nonlinear terms must be 0 to 30, MIN not above MAX"};
  }
  if (spec.values.empty()) return SpecError{"no coefficient value is allowed"};
  if (spec.scale != 10 && spec.scale != 100 && spec.scale != 1000 && spec.scale != 10000) {
    return SpecError{"the scale of the coefficient values must be 10, 100, 1000 or 10000"};
  }
  Space s;
  s.spec_ = spec;
  // A space of case codes keeps normalised flows within a code's range, as it always did;
  // another the range of the units.
  const bool codes = spec.scale == 10 && spec.values.front() >= min_tenths && spec.values.back() <= max_tenths;
  s.lowest_ = codes ? min_tenths : -max_units;
  s.highest_ = codes ? max_tenths : max_units;
  s.allowed_.assign(static_cast<std::size_t>(spec.values.back() - spec.values.front() + 1), false);
  for (std::size_t i = 0; i < spec.values.size(); ++i) {
    const int v = spec.values[i];
    if (v == 0 || v < -max_units || v > max_units || (i > 0 && v <= spec.values[i - 1])) {
      return SpecError{"the coefficient values must be ascending and non-zero, each of at most " +
                       std::to_string(max_units) + " units"};
    }
    s.allowed_[static_cast<std::size_t>(v - spec.values.front())] = true;
  }
  // A pivot may take magnitude 1 with each sign that the values allow, even if 1 itself is not
  // among them: values 0.5 and 2 give the single pivot value +1.
  if (spec.values.front() < 0) s.pivot_values_.push_back(-spec.scale);
  if (spec.values.back() > 0) s.pivot_values_.push_back(spec.scale);

  // Supports of each term count, by Gosper's next-combination step (ascending masks).
  constexpr std::size_t max_supports = std::size_t{1} << 25;
  {
    // Refused before listing: the count of term patterns before the filters.
    double patterns = 0;
    for (int n = spec.terms_min; n <= spec.terms_max; ++n) {
      double c = 1;
      // Builds the binomial coefficient step by step: for n = 2 it goes 1, 30, 435.
      for (int k = 0; k < n; ++k) c = c * (places - k) / (k + 1);
      patterns += c;
    }
    if (patterns > static_cast<double>(max_supports)) {
      return SpecError{"the space has too many term patterns (more than 2^25) to list"};
    }
  }
  const Count limit = Count{1} << 100;
  Count total = 0;
  for (int n = spec.terms_min; n <= spec.terms_max; ++n) {
    std::uint64_t mask = (std::uint64_t{1} << n) - 1;
    const std::uint64_t end = std::uint64_t{1} << places;
    for (; mask < end;) {
      const auto m = static_cast<std::uint32_t>(mask);
      int quadratic = 0;
      for (int p = 0; p < places; ++p) quadratic += (m >> p & 1) && is_quadratic_term(p % 10);
      if (quadratic >= spec.nonlinear_min && quadratic <= spec.nonlinear_max && !trivially_regular(m)) {
        if (s.supports_.size() == max_supports) {
          return SpecError{"the space has too many term patterns (more than 2^25) to list"};
        }
        const std::uint32_t pivots = spec.normalise ? pivot_places(m) : 0;
        Count count = 1;
        for (int p = 0; p < places; ++p) {
          if (!(m >> p & 1)) continue;
          count *= (pivots >> p & 1) ? s.pivot_values_.size() : spec.values.size();
          // Checked after every factor, not once at the end, because a product of up to thirty
          // list sizes could wrap round and look small.
          if (count > limit) return SpecError{"the space has more than 2^100 flows"};
        }
        total += count;
        if (total > limit) return SpecError{"the space has more than 2^100 flows"};
        if (count > 0) {
          s.supports_.push_back({m, pivots});
          // Running total up to and including this support. Supports of 8 and 4 flows give 8 and
          // 12, so index 9 is the second flow of the second support.
          s.prefix_.push_back(total);
        }
      }
      // c is the lowest set bit, r moves the lowest run of ones up, and the last line puts the
      // remaining ones back at the bottom: 0110 gives c = 0010, r = 1000 and then 1001. At least
      // one term is required, so c is never 0 in the division.
      const std::uint64_t c = mask & -mask;
      const std::uint64_t r = mask + c;
      mask = (((r ^ mask) >> 2) / c) | r;
    }
  }
  return s;
}

// An index at or past the size visits nothing and returns a flow with only its scale set.
Flow Space::flow_at(Count i) const {
  Flow f;
  f.scale = spec_.scale;
  for_each_flow(i, 1, [&](const Flow& g) { f = g; });
  return f;
}

// Visits up to `count` flows in index order from `first`, crossing from support to support and
// stopping at the end of the space. The same Flow object is changed between visits, so a visitor
// that wants to keep one must copy it.
void Space::for_each_flow(Count first, std::int64_t count, const std::function<void(const Flow&)>& visit) const {
  if (first >= size() || count <= 0) return;
  // The first total greater than `first` belongs to its support. With totals 8 and 12, index 8 is
  // not below 8, so it falls to the second support at offset 0.
  std::size_t k = static_cast<std::size_t>(std::upper_bound(prefix_.begin(), prefix_.end(), first) - prefix_.begin());
  Count offset = first - (k == 0 ? 0 : prefix_[k - 1]);
  for (std::int64_t done = 0; done < count && k < supports_.size();) {
    const Support& sup = supports_[k];
    // The places of the support, their value lists and the odometer digits of `offset`.
    std::array<int, places> where{};
    std::array<const std::vector<int>*, places> list{};
    std::array<std::size_t, places> digit{};
    int n = 0;
    for (int p = 0; p < places; ++p) {
      if (!(sup.mask >> p & 1)) continue;
      where[n] = p;
      // The same choice of list as in make's count; if the two differed, offsets would no longer
      // match the totals.
      list[n] = (sup.pivots >> p & 1) ? &pivot_values_ : &spec_.values;
      ++n;
    }
    // Mixed-radix digits, the last place varying fastest. With lists of 2 and 3 values, offset 4
    // gives last digit 4 % 3 = 1 and first digit 1.
    for (int d = n - 1; d >= 0; --d) {
      digit[d] = static_cast<std::size_t>(offset % list[d]->size());
      offset /= list[d]->size();
    }
    Flow f;
    f.scale = spec_.scale;
    for (int d = 0; d < n; ++d) f.units[where[d]] = static_cast<Unit>((*list[d])[digit[d]]);
    for (;;) {
      visit(f);
      if (++done == count) return;
      int d = n - 1;
      // Adds one to the odometer: a digit that runs over returns to its first value and carries to
      // the place before. Only the changed units are rewritten.
      for (; d >= 0; --d) {
        if (++digit[d] < list[d]->size()) {
          f.units[where[d]] = static_cast<Unit>((*list[d])[digit[d]]);
          break;
        }
        digit[d] = 0;
        f.units[where[d]] = static_cast<Unit>((*list[d])[0]);
      }
      if (d < 0) break;  // support exhausted
    }
    ++k;
    // Later supports are walked from their first flow.
    offset = 0;
  }
}

bool Space::contains(const Flow& f) const {
  const std::uint32_t mask = support_of(f);
  const int n = std::popcount(mask);
  if (n < spec_.terms_min || n > spec_.terms_max) return false;
  const int q = nonlinear_count(f);
  if (q < spec_.nonlinear_min || q > spec_.nonlinear_max || trivially_regular(mask)) return false;
  const std::uint32_t pivots = spec_.normalise ? pivot_places(mask) : 0;
  // allowed_ starts at the first value and ends at the last, so the two bounds tests must come
  // before it is indexed. With values 5 and 10 it has six entries, and 10 is looked up at index 5.
  for (int p = 0; p < places; ++p) {
    const int v = f.units[p];
    if (v == 0) continue;
    if (pivots >> p & 1) {
      if (std::find(pivot_values_.begin(), pivot_values_.end(), v) == pivot_values_.end()) return false;
    } else if (f.scale != spec_.scale || v < spec_.values.front() || v > spec_.values.back() ||
               !allowed_[static_cast<std::size_t>(v - spec_.values.front())]) {
      return false;
    }
  }
  return true;
}

// A map can move terms so that other places become the pivots, hence the image is normalised again
// before its membership is tested.
std::optional<Flow> Space::image_in_space(int m, const Flow& f) const {
  Flow g = apply_symmetry(m, f);
  if (spec_.normalise) {
    auto n = normalise_flow(g, lowest_, highest_);
    if (!n) return std::nullopt;
    g = *n;
  }
  if (!contains(g)) return std::nullopt;
  return g;
}

// The smallest image in the space, or nullopt when none lies in it; f itself need not be a member.
// It starts from map 0, so every candidate goes through the same normalising and membership test.
std::optional<Flow> Space::canonical_member(const Flow& f) const {
  std::optional<Flow> best;
  for (int m = 0; m < symmetry_count; ++m) {
    const auto g = image_in_space(m, f);
    if (g && (!best || *g < *best)) best = g;
  }
  return best;
}

// Works without a space: nothing is normalised or tested for membership, so the result can lie
// outside the space f came from.
Flow class_representative(const Flow& f) {
  Flow best = f;
  for (int m = 1; m < symmetry_count; ++m) best = std::min(best, apply_symmetry(m, f));
  return best;
}

// Expects f to be a member, which it does not test. Only a strictly smaller member counts against
// f, so an image equal to f does no harm.
bool Space::is_canonical(const Flow& f) const {
  if (!spec_.normalise) {
    // Value membership is closed under the maps only when the values are symmetric;
    // contains() is checked on the image, which is rarely needed: most images are
    // larger and decide nothing.
    for (int m = 1; m < symmetry_count; ++m) {
      const Flow g = apply_symmetry(m, f);
      if (g < f && contains(g)) return false;
    }
    return true;
  }
  for (int m = 1; m < symmetry_count; ++m) {
    // Here the comparison cannot come first: the raw image need not be normalised, and only its
    // normalised form is comparable with f.
    const auto g = image_in_space(m, f);
    if (g && *g < f) return false;
  }
  return true;
}

// Rounds up, so a last partial block counts: with blocks of 1000, 2500 flows make 3. The limit
// keeps the result well inside a signed 64-bit integer.
std::optional<std::int64_t> exhaustive_blocks(const Space& space) {
  const Count blocks = (space.size() + block_size - 1) / block_size;
  if (blocks >= (Count{1} << 62)) return std::nullopt;
  return static_cast<std::int64_t>(blocks);
}

// The result depends only on the space, the seed and i, so any draw can be repeated without making
// the earlier ones. The space must not be empty, as its size is a divisor.
Flow random_flow(const Space& space, std::uint64_t seed, std::uint64_t i) {
  const Count n = space.size();
  // Multiplying by an odd constant is one-to-one modulo 2^64, so different i give different
  // starting states under one seed.
  std::uint64_t state = seed ^ (i * 0xD1B54A32D192ED03ULL);
  splitmix(state);
  // Uniform on [0, n) by rejection of the top partial range of 128-bit draws.
  const Count max = ~Count{0};
  // The largest usable multiple of n. In miniature, with max 15 and n 6, top is 12: draws 0 to 11
  // hit each remainder twice, while 12 to 15 would favour the small ones and are drawn again. As n
  // is at most 2^100, that is very rare.
  const Count top = max - max % n;
  for (;;) {
    // Two separate statements fix which draw is the high half; swapping them would change every
    // random flow.
    const std::uint64_t high = splitmix(state);
    const std::uint64_t low = splitmix(state);
    const Count r = (Count{high} << 64) | low;
    if (r < top) return space.flow_at(r % n);
  }
}

}  // namespace search
