/*
 * Opens the catalogue, gathers its flows into one list, one verdict at a time, and turns each into
 * a gallery flow with its confirmed figures attached. The first error, at opening or at either
 * reading, ends the work and its message is returned, so a caller gets the whole list or none of
 * it.
 */
#include "app/catalogue_flows.h"

#include "catalogue/catalogue.h"
#include "search/confirm.h"
#include "search/flow_code.h"

namespace app {

std::variant<std::vector<gallery::SiteFlow>, std::string> catalogue_flows(const std::string& path) {
  auto opened = catalogue::Catalogue::open(path, catalogue::Catalogue::Access::read_only);
  if (auto* err = std::get_if<catalogue::CatalogueError>(&opened)) return err->message;
  const auto& db = std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  // The chaotic flows, then the conservative ones (marked so, and filterable by verdict).
  std::vector<search::FoundFlow> listed;
  for (search::Verdict v : {search::Verdict::chaotic, search::Verdict::conservative}) {
    auto some = db->flows_with_verdict(v);
    if (auto* err = std::get_if<catalogue::CatalogueError>(&some)) return err->message;
    // The vector read is a local that is not used again, so its flows are moved out, not copied.
    for (auto& f : std::get<std::vector<search::FoundFlow>>(some)) listed.push_back(std::move(f));
  }
  std::vector<gallery::SiteFlow> flows;
  for (const search::FoundFlow& found : listed) {
    gallery::SiteFlow f = gallery::coefficient_flow(search::flow_of(found.flow), "found by the search");
    // Drawn from the start the search found the flow's attractor from.
    f.start = flow::Point{found.start[0], found.start[1], found.start[2]};
    const search::Confirmation& c = found.confirmation;
    gallery::Figures g;
    g.exponents = c.exponents;
    g.standard_errors = c.standard_errors;
    // Exponents 0.1, 0 and -1.1 give -1.0. In theory the sum equals the mean divergence, so the
    // gap between the two figures shows the numerical error.
    g.sum = c.exponents[0] + c.exponents[1] + c.exponents[2];
    g.mean_divergence = c.mean_divergence;
    g.kaplan_yorke = c.kaplan_yorke;
    g.verdict = search::verdict_name(c.verdict);
    g.method = "As the search confirmed it (from the catalogue).";
    f.figures = std::move(g);
    flows.push_back(std::move(f));
  }
  return flows;
}

}  // namespace app
