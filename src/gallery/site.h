// The gallery's model: the flows it shows, with their figures and equilibria, as plain
// values. Who fills them in (the built-in cases, a catalogue, the computations of
// builder.h) is not this module's business; it only holds and names them.
#pragma once
#include <array>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace gallery {

// The Lyapunov spectrum of a flow as the gallery shows it.
struct Figures {
  std::array<double, 3> exponents{};  // largest first
  std::array<double, 3> standard_errors{};
  double sum = 0;
  double mean_divergence = 0;
  double kaplan_yorke = 0;
  std::string verdict;  // a search::verdict_name: "chaotic", "conservative", "periodic", ...
  std::string method;   // how they were computed, one line, e.g. "averaged over t = 200000 ..."
};

struct EquilibriumPoint {
  std::array<double, 3> point{};
  std::array<std::complex<double>, 3> eigenvalues{};
  std::string type;  // e.g. "saddle-focus"
  int unstable_dimension = 0;
};

struct Equilibria {
  std::vector<EquilibriumPoint> points;  // the isolated real equilibria
  bool continuum = false;                // a curve or surface of equilibria was found too
  bool maybe_incomplete = false;         // a path of the root finder failed
};

// One flow of the gallery.
struct SiteFlow {
  std::string name;  // the case letter of a built-in case; empty for other flows
  std::string code;  // 31 bytes, any of them; empty for a flow that has no code
  flow::CoefficientTable table{};  // its coefficients (decoded from the code when it has one)
  flow::Point start{};
  std::string equations;
  int terms = 0;       // non-zero coefficients
  int quadratic = 0;   // of them, quadratic terms
  std::string origin;  // where it comes from, e.g. "built-in case", "catalogue"
  std::optional<Figures> figures;       // unset: to be computed
  std::optional<Equilibria> equilibria;  // unset: not known
  // Its class, set by the caller: flows with the same dynamics (e.g. images of one another
  // under renaming and sign-flipping the variables) share it; empty when unknown. A found
  // flow of a built-in case's class is shown as that case (gallery_order).
  std::string flow_class;
  // The codes under which flows of its class were found besides its own, as given.
  std::vector<std::string> also_found;
};

// The nineteen built-in cases, A first, each from its run's start.
std::vector<SiteFlow> builtin_flows();

// A flow given by its code, from the start every code has, (0.05, 0.05, 0.05).
SiteFlow code_flow(const std::string& code, const std::string& origin);
// A flow given by its coefficients: code_flow of its code when it has one, otherwise its
// table and equations, from the same start.
SiteFlow coefficient_flow(const flow::Flow& flow, const std::string& origin);

// What tells the flow apart in the site's keys and page names: its code, or its
// equations (exact, format_equations) when it has none.
std::string flow_key(const SiteFlow& flow);

// The non-zero coefficients of a 31-byte code (bytes 2..31 other than 'M'), and how many
// of them are quadratic terms.
int term_count(const std::string& code);
int quadratic_term_count(const std::string& code);

// A title for people: "Case A", or the equations of any other flow (its code is shown
// beside them, not as its title).
std::string flow_title(const SiteFlow& flow);

// The code with every byte outside printable ASCII written as \xHH, so that it can be
// shown and searched as text. A backslash stays as it is.
std::string visible_code(const std::string& code);

// The commands that reproduce the flow's pictures and open it in the explorer, as a
// shell takes them: "quadflow A", or the code quoted when it needs to be
// ('...' for printable ASCII, $'...' with \xHH for other bytes), after "--" when it
// starts with '-', or "--flow" and the equations for a code holding a zero byte
// (platform::code_selection_words); with --start when a code's flow starts elsewhere
// than every code.
std::string run_command(const SiteFlow& flow);
std::string explore_command(const SiteFlow& flow);

// The word that selects the flow on the command line, quoted for a shell.
std::string shell_selection(const SiteFlow& flow);

}  // namespace gallery
