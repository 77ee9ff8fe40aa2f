#include "search/symmetry.h"

namespace search {

namespace {

int term_of(const std::array<int, 3>& q) {
  for (int t = 0; t < 10; ++t) {
    if (term_exponents[t] == q) return t;
  }
  return -1;
}

// For every map and old place: the new place and the sign the coefficient takes.
struct PlaceMap {
  std::array<std::array<std::int8_t, places>, symmetry_count> place;
  std::array<std::array<std::int8_t, places>, symmetry_count> sign;
};

struct Tables {
  std::array<SymmetryMap, symmetry_count> maps;
  PlaceMap places_of;
};

Tables make_tables() {
  Tables t{};
  static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  int m = 0;
  for (const auto& perm : perms) {
    for (int bits = 0; bits < 8; ++bits, ++m) {
      SymmetryMap& map = t.maps[m];
      for (int i = 0; i < 3; ++i) {
        map.source[i] = perm[i];
        map.sign[i] = (bits >> i) & 1 ? -1 : 1;
      }
      // u_k = s_k x_source(k): x_j = s_k u_k for the k with source(k) = j, so a monomial
      // with exponents p in x has exponents q_k = p_source(k) in u and the sign
      // prod s_k^q_k; equation e of the old flow becomes equation k of the new one,
      // multiplied by s_k.
      std::array<int, 3> inverse{};
      for (int k = 0; k < 3; ++k) inverse[map.source[k]] = k;
      for (int p = 0; p < places; ++p) {
        const int e = p / 10;
        const auto& exps = term_exponents[p % 10];
        std::array<int, 3> q{};
        int sign = map.sign[inverse[e]];
        for (int k = 0; k < 3; ++k) {
          q[k] = exps[map.source[k]];
          if (q[k] % 2 == 1) sign *= map.sign[k];
        }
        t.places_of.place[m][p] = static_cast<std::int8_t>(10 * inverse[e] + term_of(q));
        t.places_of.sign[m][p] = static_cast<std::int8_t>(sign);
      }
    }
  }
  return t;
}

const Tables& tables() {
  static const Tables t = make_tables();
  return t;
}

}  // namespace

const std::array<SymmetryMap, symmetry_count>& symmetry_maps() { return tables().maps; }

Flow apply_symmetry(int m, const Flow& f) {
  const PlaceMap& pm = tables().places_of;
  Flow out;
  out.scale = f.scale;
  for (int p = 0; p < places; ++p) {
    if (f.units[p] != 0) out.units[pm.place[m][p]] = static_cast<Unit>(f.units[p] * pm.sign[m][p]);
  }
  return out;
}

}  // namespace search
