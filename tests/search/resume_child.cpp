// A search into a catalogue, for the resume test: `search_resume_child DB THREADS`. Runs
// the search of the test (five terms of -1 and 1, two of them quadratic) until it is
// done (status 0) or SIGTERM stops it (status 3); status 1 on an error.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "resume_search.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_term(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  std::signal(SIGTERM, on_term);
  auto opened = catalogue::Catalogue::open(argv[1], catalogue::Catalogue::Access::read_write);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) {
    std::fprintf(stderr, "%s\n", e->message.c_str());
    return 1;
  }
  auto& db = *std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  search::SearchParameters p = resume_search_parameters();
  p.threads = std::atoi(argv[2]);
  const auto out = search::run_search(p, db, {}, [] { return stop_requested != 0; });
  if (out.error) {
    std::fprintf(stderr, "%s\n", out.error->c_str());
    return 1;
  }
  return out.summary.stopped ? 3 : 0;
}
