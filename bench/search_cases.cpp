// Which of the nineteen built-in cases' classes a search found: for each case, its
// class's canonical member in the search's space (the same words as quadflow search),
// and the verdict the catalogue holds for it. For bench/normalised_search.sh.
//   search_cases --db FILE SEARCH-OPTIONS...
// One line per case ("B  'QCMM...'  chaotic  lambda1 0.2101"), then
// "found: B C D E (4 of 4 cases in the space)". Exit status 0, 1 when the catalogue cannot
// be read, 2 for a bad command line.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/search_command.h"
#include "catalogue/catalogue.h"
#include "flow/case_catalogue.h"
#include "platform/text_escape.h"
#include "search/space.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string db;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--db") db = args[i + 1];
  }
  const auto parsed = app::parse_search_arguments(args);
  if (db.empty() || !std::holds_alternative<app::SearchRequest>(parsed)) {
    std::fprintf(stderr, "search_cases: needs --db FILE and the words of a search\n");
    return 2;
  }
  const auto& request = std::get<app::SearchRequest>(parsed);
  const auto space = std::get<search::Space>(search::Space::make(request.parameters.space));
  auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_only);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) {
    std::fprintf(stderr, "search_cases: %s\n", e->message.c_str());
    return 1;
  }
  auto listed = std::get<std::unique_ptr<catalogue::Catalogue>>(opened)->flows(true);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&listed)) {
    std::fprintf(stderr, "search_cases: %s\n", e->message.c_str());
    return 1;
  }
  std::map<search::Flow, search::FoundFlow> stored;
  for (const auto& f : std::get<std::vector<search::FoundFlow>>(listed)) stored[f.flow] = f;
  std::string found;
  int in_space = 0, hits = 0;
  for (char letter = 'A'; letter <= 'S'; ++letter) {
    const std::string name(1, letter);
    search::Flow f;
    if (!search::flow_from_code(flow::catalogue_code(name), f)) continue;
    const auto canonical = space.canonical_member(f);
    if (!canonical) {
      std::printf("%s  not in the space\n", name.c_str());
      continue;
    }
    ++in_space;
    const auto at = stored.find(*canonical);
    const std::string code = platform::shell_quote(search::case_code(*canonical));
    if (at == stored.end()) {
      std::printf("%s  %s  not found\n", name.c_str(), code.c_str());
      continue;
    }
    const auto& c = at->second.confirmation;
    const bool is_found = c.verdict == search::Verdict::chaotic || c.verdict == search::Verdict::conservative;
    std::printf("%s  %s  %s  lambda1 %.4f  from (%.17g, %.17g, %.17g)\n", name.c_str(), code.c_str(),
                search::verdict_name(c.verdict), c.exponents[0], at->second.start[0], at->second.start[1],
                at->second.start[2]);
    if (is_found) {
      found += (found.empty() ? "" : " ") + name;
      ++hits;
    }
  }
  std::printf("found: %s (%d of %d cases in the space)\n", found.empty() ? "none" : found.c_str(), hits, in_space);
  return 0;
}
