// The flows of a search's catalogue (catalogue/catalogue.h) as gallery flows: the chaotic
// ones and the conservative ones, with the figures the search confirmed them by. Reads
// the file only.
#pragma once
#include <string>
#include <variant>
#include <vector>

#include "gallery/site.h"

namespace gallery {

// The chaotic, then the conservative flows of the catalogue at `path`, opened read-only
// (each in the catalogue's order of its verdict), each from the start
// every code has; or the catalogue's one-line message (naming the file) when it cannot
// be read: missing, not SQLite, damaged, another program's or a newer version's.
std::variant<std::vector<SiteFlow>, std::string> catalogue_flows(const std::string& path);

}  // namespace gallery
