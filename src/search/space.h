// The space of quadratic flows a search visits: which flows it holds, how they are
// numbered, the classes of flows with the same dynamics and the canonical member of each,
// and the deterministic sequence of blocks an exhaustive or random search works through.
// Pure computation: no I/O, no threads.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "search/flow_code.h"

namespace search {

using Count = unsigned __int128;

// The rules of the classes, in words, for the app's --help.
inline constexpr const char* canonical_rule =
    "Flows that differ only by renaming and sign-flipping x, y, z (48 maps) are one class; "
    "the search screens its canonical member: of the images that lie in the space, the one "
    "whose case code comes first in byte order.";
inline constexpr const char* normalise_rule =
    "With --normalise, flows that differ by rescaling x, y, z and t by positive factors are "
    "one class too, written with the pivot coefficients 1 or -1: the non-zero coefficients "
    "in code order whose scaling is independent of those before them (at most four).";

// What a search looks for; parsed from the command line's words by the functions below.
struct SpaceSpec {
  int terms_min = 5, terms_max = 5;          // non-zero coefficients, 1..30
  int nonlinear_min = 0, nonlinear_max = 30;  // quadratic terms among them
  // Allowed non-zero coefficient values in units of 1/scale, ascending, none zero, each
  // within -max_units..max_units. Tenths (scale 10) from min_tenths to max_tenths make a
  // space of case codes; values of more decimals have the scale 100, 1000 or 10000.
  std::vector<int> values = {-10, 10};
  int scale = 10;
  // Flows that differ by a rescaling of x, y, z and t by positive factors are one class
  // (see normalise_flow).
  bool normalise = false;
};

// A usage error in the words of a space, as one line.
struct SpecError {
  std::string message;
};

// "5" or "5-6" (terms, 1..30, MIN <= MAX); also used for --nonlinear (0..30).
std::variant<std::pair<int, int>, SpecError> parse_count_range(const std::string& text, int lowest,
                                                               const char* what);
// The largest magnitude of a coefficient in units: 100 in units of 10^-4, 10^5 in tenths.
constexpr int max_units = 1'000'000;
// The most decimals a coefficient value may have (the scale is at most 10^4).
constexpr int max_decimals = 4;

// The values of --coefficients, in units of 1/scale.
struct CoefficientValues {
  std::vector<int> values;
  int scale = 10;
  friend bool operator==(const CoefficientValues&, const CoefficientValues&) = default;
};

// "-1,1" or "-2.5,-1,0.25,1" (a list), "-5.2:5.2" (every non-zero multiple of 0.1 from LO
// to HI) or "LO:HI:STEP" (LO, LO + STEP, ... up to HI, the non-zero ones). Each number is a
// decimal of at most max_decimals decimals (trailing zeros do not count); the scale is 10
// to the most decimals any has, at least 10, so that values that are tenths are tenths,
// as before. Each value within max_units / scale in magnitude.
std::variant<CoefficientValues, SpecError> parse_coefficients(const std::string& text);

// A value of `units` / `scale` as the shortest decimal: "-2.5", "0.25", "1".
std::string units_text(int units, int scale);

// Terms the ten fields of the space spec in one line, e.g. "terms=5 nonlinear=0-30
// values=-10,10 normalise=0": two searches are the same search when these are equal.
std::string describe_spec(const SpaceSpec& spec);

// Flows per block of the work sequence: a block is the unit of parallel work, of a
// later shard or rank, and of resumption.
constexpr std::int64_t block_size = 4096;

// The flows of a spec, numbered 0..size()-1: supports (the set of non-zero places) in
// increasing term count, each count in increasing order of the support's bit mask, and
// within a support the values as an odometer over the places in order (the last place
// turning fastest, values ascending). Supports that are trivially not chaotic are left
// out (see trivially_regular); with `normalise` the pivot places of a support take only
// the values of magnitude 1.
class Space {
 public:
  // An error when the space asked for is out of range or has too many supports to list
  // (more than 2^25) or more than 2^100 flows.
  static std::variant<Space, SpecError> make(const SpaceSpec& spec);

  const SpaceSpec& spec() const { return spec_; }
  Count size() const { return prefix_.empty() ? 0 : prefix_.back(); }
  std::size_t support_count() const { return supports_.size(); }

  // Flow number i (i < size()).
  Flow flow_at(Count i) const;
  // Calls visit for flows first, first+1, ..., first+count-1 (clipped at size()).
  void for_each_flow(Count first, std::int64_t count, const std::function<void(const Flow&)>& visit) const;

  // True when f is a flow of the space: its support passes the counts and filters and
  // its values are allowed (magnitude 1 on the pivots with normalise).
  bool contains(const Flow& f) const;

  // The canonical member of f's class: of the 48 symmetry images of f (each rescaled by
  // normalise_flow when the space normalises), those that are flows of the space, the one
  // whose case code comes first in byte order. nullopt when no image is in the space.
  std::optional<Flow> canonical_member(const Flow& f) const;
  // canonical_member(f) == f, for a flow of the space, with early exit.
  bool is_canonical(const Flow& f) const;

 private:
  struct Support {
    std::uint32_t mask, pivots;
  };
  SpaceSpec spec_;
  std::vector<Support> supports_;
  std::vector<Count> prefix_;  // prefix_[k] = flows in supports 0..k
  std::vector<int> pivot_values_;
  int lowest_ = min_tenths, highest_ = max_tenths;  // the range normalised units must keep
  // allowed_[v - spec_.values.front()] for v from the lowest value to the highest.
  std::vector<bool> allowed_;
  std::optional<Flow> image_in_space(int m, const Flow& f) const;
};

// The first in byte order of the 48 symmetry images of f, in or out of any space: one
// flow for the whole class whatever space it was found in (canonical_member keeps to the
// images of its space), so that two flows with the same dynamics are recognised as one.
Flow class_representative(const Flow& f);

// A support (bit p for place p) whose flows cannot be chaotic: an equation with no term,
// no quadratic term, or a closed subsystem of one or two variables (their equations use
// only them: a planar or one-dimensional autonomous system, which cannot be chaotic, with
// the rest driven by it; this includes a variable that no equation uses).
bool trivially_regular(std::uint32_t support);

// The pivot places of a support under rescaling: taking the non-zero places in order,
// each whose scaling exponent vector (over log x, log y, log z, log t) is independent of
// those taken before. At most four.
std::uint32_t pivot_places(std::uint32_t support);

// The rescaling of f by positive factors of x, y, z and t that makes every pivot
// coefficient +1 or -1, rounded to units of f's scale; nullopt when a rescaled coefficient
// is not a whole number of units within the range (the code's for tenths).
// `lowest` and `highest` bound the rescaled units: by default the code's range of tenths.
std::optional<Flow> normalise_flow(const Flow& f, int lowest = min_tenths, int highest = max_tenths);

// The sequence of blocks of an exhaustive search: block b holds flows
// b*block_size .. (b+1)*block_size-1. The number of blocks, or nullopt when it does not
// fit in 62 bits (then only a random search is possible).
std::optional<std::int64_t> exhaustive_blocks(const Space& space);

// Draw number i of a random search with seed `seed`: a flow of the space, uniform over
// its flows, the same for the same (seed, i) everywhere. The space must not be empty.
Flow random_flow(const Space& space, std::uint64_t seed, std::uint64_t i);

}  // namespace search
