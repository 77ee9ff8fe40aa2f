// The 48 maps x, y, z -> +-x, +-y, +-z (renamed and sign-flipped variables) acting on the
// coefficients of a flow. A flow and its images have the same dynamics; the search treats
// them as one class. Pure functions.
#pragma once
#include <array>

#include "search/flow_code.h"

namespace search {

// New variable i is sign[i] * old variable source[i].
struct SymmetryMap {
  std::array<int, 3> source;
  std::array<int, 3> sign;  // +1 or -1
};

constexpr int symmetry_count = 48;

// Map 0 is the identity.
const std::array<SymmetryMap, symmetry_count>& symmetry_maps();

// The flow in the new variables of map m: du_i/dt = sign[i] * (equation source[i]) with
// every old variable written in the new ones.
Flow apply_symmetry(int m, const Flow& f);

}  // namespace search
