// quadflow search [OPTIONS]: looks through a space of quadratic flows for chaotic ones and
// keeps what it finds in a catalogue (quadflow.db); quadflow-mpi search runs the same
// command on the ranks of a cluster job. The command line, the progress bar, the summary
// and the list of the flows found; the work is the search layer's.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/options.h"
#include "search/driver.h"

namespace app {

struct CommandContext;

struct SearchRequest {
  search::SearchParameters parameters;
  // parameters.space, listed once when the words are read, for the search and its report.
  std::shared_ptr<const search::Space> space;
  search::Shard shard;
  std::string db = "quadflow.db";
  bool json = false;
  bool help = false;
};

// The words after `search`. A space that is out of range or has no flow to search is a
// usage error too.
std::variant<SearchRequest, UsageError> parse_search_arguments(const std::vector<std::string>& args);

// The options of quadflow search (and of quadflow-mpi search), for the generated help,
// manual page and completion.
const std::vector<cli::OptionInfo>& search_option_infos();

// The text of quadflow search --help.
std::string search_help_text();

// Runs the search into the catalogue store it is given, reporting progress and polling
// for a stop: the single process's run_search, or the cluster's coordinator.
using SearchEngine = std::function<search::SearchOutcome(
    const SearchRequest& request, search::BlockStore& store,
    const std::function<void(const search::SearchProgress&)>& progress, const std::function<bool()>& stop)>;

// Opens the catalogue, runs `engine` with a progress bar on standard error (when it is a
// terminal) and the break signals as its stop, and prints the summary and the chaotic
// flows of the search's space that the catalogue holds. Returns the exit status: 0, 1
// after a catalogue or search error (one line), 128 + the signal after a break.
int run_parsed_search(const SearchRequest& request, const SearchEngine& engine);

// quadflow search: parse, then run_parsed_search with the single-process run_search.
int run_search_command(const std::vector<std::string>& args, const CommandContext& context);

}  // namespace app
