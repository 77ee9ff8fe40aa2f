// The search that the resume test interrupts and resumes.
#pragma once
#include "search/driver.h"

inline search::SearchParameters resume_search_parameters() {
  search::SearchParameters p;
  p.space.nonlinear_min = p.space.nonlinear_max = 2;
  return p;
}
