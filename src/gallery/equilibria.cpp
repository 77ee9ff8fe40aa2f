/*
 * Copies the root finder's result into the site's own type, replacing each point's type by its
 * name.
 */
#include "gallery/equilibria.h"

#include "analysis/equilibria.h"

namespace gallery {

Equilibria analysed_equilibria(const flow::CoefficientTable& a) {
  const analysis::EquilibriumSet set = analysis::find_equilibria(a);
  Equilibria e;
  for (const analysis::Equilibrium& q : set.points) {
    e.points.push_back({q.point, q.eigenvalues, analysis::equilibrium_type_name(q.type), q.unstable_dimension});
  }
  e.continuum = set.continuum;
  // One failed path is enough to mark the list as possibly short.
  e.maybe_incomplete = set.failed_paths > 0;
  return e;
}

}  // namespace gallery
