// The flows of a search's catalogue (catalogue/catalogue.h) as gallery flows: the chaotic
// ones, with the figures the search confirmed them by, for quadflow gallery --db. Here in
// the app, so that the gallery knows neither the catalogue nor the search. Reads the file
// only.
#pragma once
#include <string>
#include <variant>
#include <vector>

#include "gallery/site.h"

namespace app {

// The chaotic, then the conservative flows of the catalogue at `path`, opened read-only
// (each in the catalogue's order of its verdict), each from the start the search
// found it from; or the catalogue's one-line message (naming the file) when it cannot
// be read: missing, not SQLite, damaged, another program's or a newer version's.
std::variant<std::vector<gallery::SiteFlow>, std::string> catalogue_flows(const std::string& path);

}  // namespace app
