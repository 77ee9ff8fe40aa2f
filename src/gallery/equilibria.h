// The equilibria of a flow for the gallery: analysis::find_equilibria's points, with
// their eigenvalues and types, as the site model holds them.
#pragma once
#include "flow/coefficients.h"
#include "gallery/site.h"

namespace gallery {

Equilibria analysed_equilibria(const flow::CoefficientTable& a);

}  // namespace gallery
