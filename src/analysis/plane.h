// The plane of a Poincare section, as a value of its own, so that what only names one
// (the command line's --section) does not depend on the section.
#pragma once

namespace analysis {

struct Plane {
  int axis = 2;       // 0 x, 1 y, 2 z
  double value = 0;   // the plane is coordinate `axis` = value
};

}  // namespace analysis
