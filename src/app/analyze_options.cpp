/*
 * Turns the words of an analysis command line into one checked AnalyzeOptions. Each row of the
 * table carries a handler that reads one value, stores it and returns a message when it refuses
 * it; cli::parse is given that table and the struct to fill. Handlers judge their own value, and
 * set_task alone compares them with an earlier choice of task. What depends on several options
 * together waits for check_analyze_options, which runs after the whole line is read, so the
 * options may come in either order. The help texts come from the same rows, so a new option needs
 * its row and, if it conflicts with others, a cross-check.
 */
#include "app/analyze_options.h"

#include <cmath>

#include "analysis/section.h"
#include "analysis/sweep.h"
#include "app/analysis_plots.h"
#include "app/analyze.h"
#include "app/option_rows.h"
#include "app/options.h"

namespace app {

namespace {

using cli::printable;
using Row = cli::Option<AnalyzeOptions>;

// Whether a setting is within a double's range: finite (below about 1.8e308) and not so
// small that it rounds to 0. Every printed number and every JSON reader has that range, so
// 1e400 and 1e-400 are refused rather than carried as extended values that print as
// infinity or 0.
bool double_range(long double v) {
  // A value too large becomes infinity here and one too small becomes 0, so the test below
  // compares the narrowed value with the original: 1e-400 gives d == 0 while v is not 0 and is
  // refused, whereas a typed 0 passes by the v == 0 arm.
  const double d = static_cast<double>(v);
  return std::isfinite(d) && (v == 0 || d != 0);
}

// A handler for --time, --transient and --step: a number of a double's range, positive or
// (for the transient) not below 0.
Row setting_row(const char* name, const char* value_name, std::string help,
                std::optional<long double> AnalyzeOptions::*field, bool zero_allowed) {
  // The handler keeps `name` as a bare pointer and is called long after this function returns, so
  // the name must be a string literal or live as long as the table.
  return {name, 0, value_name, std::move(help),
          [field, name, zero_allowed](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
            const auto value = decimal_value(v);
            const bool in_range = value && double_range(*value);
            // The order matters: `value` may be empty, and !in_range then ends the test before
            // *value is read. A 0 passes only with zero_allowed, so --transient 0 is accepted and
            // --time 0 is not.
            if (!in_range || *value < 0 || (*value == 0 && !zero_allowed)) {
              return std::string("--") + name + " needs a " +
                     (zero_allowed ? "number not below 0" : "positive number") + ", not '" + printable(v) + "'" +
                     (value && !in_range ? " (beyond a double's range)" : "");
            }
            // Stored at full long double precision; the conversion to double served only as the
            // range test.
            o.*field = *value;
            return std::nullopt;
          }};
}

// An option without a value that sets `field`.
Row flag_row(const char* name, std::string help, bool AnalyzeOptions::*field) {
  // The null value name marks an option that takes no value, so the handler ignores its second
  // argument. There is no way to set a flag back to false.
  return {name, 0, nullptr, std::move(help), [field](AnalyzeOptions& o, const std::string&) -> std::optional<std::string> {
            o.*field = true;
            return std::nullopt;
          }};
}

// Sets the task, unless another was chosen already.
std::optional<std::string> set_task(AnalyzeOptions& o, AnalyzeOptions::Task task, const char* name) {
  // Task::spectrum doubles as "nothing chosen yet", which is why it may be replaced. With --sweep
  // read first, --map finds Task::sweep here and is refused, in whichever order the two are typed;
  // choosing the same task again passes this test.
  if (o.task != AnalyzeOptions::Task::spectrum && o.task != task) {
    return std::string("--") + name + " cannot be combined with another of --equilibria, --sweep, --section and --map";
  }
  o.task = task;
  return std::nullopt;
}

// The largest N that --sweep accepts, handed to read_range as its `most`.
constexpr int max_sweep_values = 100000;

// EQ:TERM=LO:HI[:N] of --sweep and of each axis of --map.
struct RangeSpec {
  // The bounds are doubles already checked to be finite and unequal as typed. An unset count means
  // that N was left out, which --sweep fills with 400 and --map refuses.
  analysis::Coefficient coefficient;
  double low = 0, high = 1;
  std::optional<int> count;
};

// Reads one EQ:TERM=LO:HI[:N] for the option `name` (`form` its example); the count from 2 to
// `most` values.
std::variant<RangeSpec, std::string> read_range(const std::string& name, const std::string& form,
                                                const std::string& v, int most) {
  // Both searches take the first match. For dx:yz=0.5:1.5:24 the colon is at 2 and the equals sign
  // at 5, so the equation is "dx", the term is the two characters from 3, "yz", and the rest is
  // split at its colons. An equals sign before the colon is refused first, because the length
  // equals - colon - 1 would otherwise wrap around.
  const auto colon = v.find(':');
  const auto equals = v.find('=');
  if (colon == std::string::npos || equals == std::string::npos || equals < colon) {
    return form + ", not '" + printable(v) + "'";
  }
  const std::string equation = v.substr(0, colon);
  const std::string term = v.substr(colon + 1, equals - colon - 1);
  std::vector<std::string> parts;
  // Splits what follows the equals sign and keeps empty pieces: "0.5:1.5:" gives three parts, the
  // last empty, and nothing at all gives one empty part. `at` is at most the length of the text,
  // where substr still returns an empty string rather than throwing.
  for (std::size_t at = equals + 1;;) {
    const auto next = v.find(':', at);
    parts.push_back(v.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  if (equation != "dx" && equation != "dy" && equation != "dz") {
    return name + ": '" + printable(equation) + "' is not an equation: dx, dy or dz";
  }
  const auto coefficient = analysis::parse_coefficient(equation, term);
  if (!coefficient) {
    return name + ": '" + printable(term) + "' is not a term of the equations: 1, x, y, z, x^2, "
           "y^2, z^2, x*y, x*z or y*z";
  }
  // Must come before parts[0] and parts[1] are used, since a range without a colon has only one
  // part.
  if (parts.size() < 2 || parts.size() > 3) return form + ", not '" + printable(v) + "'";
  const auto low = decimal_value(parts[0]);
  const auto high = decimal_value(parts[1]);
  // LO is judged before HI, so the message names the first bad bound as it was typed. Both
  // optionals are known to hold a value once the loop ends, which the comparison and conversions
  // below rely on.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& bound = i == 0 ? low : high;
    if (!bound) return name + ": '" + printable(parts[i]) + "' is not a number";
    if (!double_range(*bound)) return name + ": '" + printable(parts[i]) + "' is beyond a double's range";
  }
  RangeSpec spec;
  if (parts.size() == 3) {
    const auto n = whole_number(parts[2], 2, most);
    if (!n) {
      return name + ": the number of values must be a whole number from 2 to " + std::to_string(most) + ", not '" +
             printable(parts[2]) + "'";
    }
    spec.count = *n;
  }
  // The numbers are compared, not their spelling, so 1:1.0 is empty too. Only equal bounds are
  // refused here; LO above HI passes this test.
  if (*low == *high) return name + ": the range " + printable(parts[0]) + " to " + printable(parts[1]) + " is empty";
  spec.coefficient = *coefficient;
  spec.low = static_cast<double>(*low);
  spec.high = static_cast<double>(*high);
  return spec;
}

// --sweep EQ:TERM=LO:HI[:N], such as dx:yz=0.5:1.5:24.
std::optional<std::string> read_sweep(AnalyzeOptions& o, const std::string& v) {
  // On a message the options are left untouched; otherwise coefficient, bounds and count are
  // stored together before the task is claimed.
  auto read = read_range("--sweep", "--sweep needs EQ:TERM=LO:HI[:N] such as dx:yz=0.5:1.5:24", v, max_sweep_values);
  if (auto* message = std::get_if<std::string>(&read)) return *message;
  const RangeSpec& spec = std::get<RangeSpec>(read);
  o.sweep_coefficient = spec.coefficient;
  o.sweep_low = spec.low;
  o.sweep_high = spec.high;
  // This 400 is also the default named in the help row of --sweep and in the initialiser of
  // sweep_count; the three must agree.
  o.sweep_count = spec.count.value_or(400);
  return set_task(o, AnalyzeOptions::Task::sweep, "sweep");
}

// The most values on one axis of --map, not in the whole grid: 200 by 200 passes as two counts of
// 200.
constexpr int max_map_values = 20000;

// --map EQ:TERM=LO:HI:N,EQ:TERM=LO:HI:M, such as dx:yz=0.5:1.5:200,dy:y=-1.5:-0.5:200.
std::optional<std::string> read_map(AnalyzeOptions& o, const std::string& v) {
  const std::string form = "--map needs EQ:TERM=LO:HI:N,EQ:TERM=LO:HI:M such as dx:yz=0.5:1.5:200,dy:y=-1.5:-0.5:200";
  const auto comma = v.find(',');
  // Exactly one comma is required, as it is what divides the X axis from the Y axis.
  if (comma == std::string::npos || v.find(',', comma + 1) != std::string::npos) {
    return form + ", not '" + printable(v) + "'";
  }
  // The order of the pointers gives the text its meaning: the part before the comma fills map_x,
  // the part after it map_y.
  analysis::MapAxis* axes[2] = {&o.map_x, &o.map_y};
  for (int k = 0; k < 2; ++k) {
    const std::string part = k == 0 ? v.substr(0, comma) : v.substr(comma + 1);
    auto read = read_range("--map", form, part, max_map_values);
    if (auto* message = std::get_if<std::string>(&read)) return *message;
    const RangeSpec& spec = std::get<RangeSpec>(read);
    // read_range treats N as optional for the sake of --sweep; a map axis has no default, so the
    // missing count is refused before *spec.count is read.
    if (!spec.count) return "--map: each axis needs its number of values, as in dx:yz=0.5:1.5:200, not '" + printable(part) + "'";
    *axes[k] = {spec.coefficient, spec.low, spec.high, *spec.count};
  }
  return set_task(o, AnalyzeOptions::Task::map, "map");
}

// --zoom-into X0:X1,Y0:Y1: new ranges for the map's two axes, the counts kept.
std::optional<std::string> read_zoom(AnalyzeOptions& o, const std::string& v) {
  const std::string form = "--zoom-into needs X0:X1,Y0:Y1 such as 0.9:1.1,-1.1:-0.9";
  double values[4];
  std::size_t at = 0;
  // Reads four numbers parted by ':', ',' and ':' in that order, the fourth being all that is
  // left. For 0.9:1.1,-1.1:-0.9 the values become 0.9, 1.1, -1.1 and -0.9. A missing separator is
  // refused at its own turn, before the piece is cut out.
  for (int k = 0; k < 4; ++k) {
    const char separator = k == 1 ? ',' : ':';
    const auto next = k == 3 ? std::string::npos : v.find(k == 1 ? ',' : separator, at);
    if (k < 3 && next == std::string::npos) return form + ", not '" + printable(v) + "'";
    const std::string part = v.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const auto value = decimal_value(part);
    if (!value) return "--zoom-into: '" + printable(part) + "' is not a number (" + form + ")";
    if (!double_range(*value)) return "--zoom-into: '" + printable(part) + "' is beyond a double's range";
    values[k] = static_cast<double>(*value);
    // In the last round `next` is npos and this wraps to 0, which does no harm because the loop
    // ends there and `at` is not read again.
    at = next + 1;
  }
  if (values[0] == values[1] || values[2] == values[3]) return "--zoom-into: a range is empty in '" + printable(v) + "'";
  // Claims no task: --zoom-into may stand before --map on the line, and check_analyze_options
  // later demands that the task be the map. The ranges go into fields of their own, so whichever
  // of the two options comes second does not overwrite the other.
  o.zoom = true;
  o.zoom_x0 = values[0];
  o.zoom_x1 = values[1];
  o.zoom_y0 = values[2];
  o.zoom_y1 = values[3];
  return std::nullopt;
}

// --section PLANE, such as z=0.
std::optional<std::string> read_section(AnalyzeOptions& o, const std::string& v) {
  // Parses before storing, so a bad plane leaves both section_plane and the task as they were.
  const auto plane = analysis::parse_plane(v);
  if (!plane) return "--section needs a plane x=C, y=C or z=C such as z=0, not '" + printable(v) + "'";
  o.section_plane = *plane;
  return set_task(o, AnalyzeOptions::Task::section, "section");
}

// The options that only make sense together, once the whole line is read.
std::optional<std::string> check_analyze_options(AnalyzeOptions& o) {
  // Has to come first: it settles the selection from --flow and --name, and the test for `all`
  // further down reads that selection.
  if (auto message = apply_flow(o.selection, o.flow, o.name)) return message;
  using Task = AnalyzeOptions::Task;
  // Indexed by the value of Task, so the names must stay in the order of the enum. The empty first
  // name stands for the spectrum, which has no option; the messages below use `task` only when
  // `plots` is true, so it is not printed.
  const char* const task_names[] = {"", "--equilibria", "--sweep", "--section", "--map"};
  const char* const task = task_names[static_cast<int>(o.task)];
  const bool plots = o.task == Task::sweep || o.task == Task::section || o.task == Task::map;
  // out_dir is "." even when --out is absent, so only out_given can tell that the option was
  // typed.
  if (o.out_given && !plots) {
    return "--out goes with a run, --sweep, --section or --map, not with the spectrum or --equilibria";
  }
  if (o.zoom && o.task != Task::map) return "--zoom-into goes with --map";
  if (o.db && o.task != Task::map) return "--db goes with --map (of the analysis)";
  if (plots && o.json) return std::string("--json does not go with ") + task + ": it writes a PNG and CSV";
  if (plots && is_all_selection(o.selection)) return std::string(task) + " takes one flow, not all";
  // These test whether an option was given, not its value, so --transient 0 counts as well.
  if (o.task == Task::equilibria && (o.time || o.transient || o.step)) {
    return "--time, --transient and --step do not go with --equilibria";
  }
  // A map has its own defaults for time and transient, so it is checked with the settings it will
  // really use rather than with those of the spectrum.
  const flow::LyapunovSettings settings = o.task == Task::map ? map_settings(o).lyapunov : analysis_settings(o);
  if (auto message = flow::check_settings(settings)) {
    // Prints all three effective values, defaults included, because a typed value may clash with
    // one the user did not type.
    return "--time " + number_text(settings.time) + " --transient " + number_text(settings.transient) +
           " --step " + number_text(settings.step) + ": " + *message;
  }
  // From here on the settings are built by the same kind of function for each task and checked by
  // the analysis layer, whose message gets the option's name in front. Settings of a task that was
  // not chosen are not checked.
  if (o.task == Task::sweep) {
    const analysis::SweepSettings sweep = sweep_settings(o);
    if (auto message = analysis::check_sweep_settings(sweep)) return "--sweep: " + *message;
  }
  if (o.task == Task::map) {
    if (auto message = analysis::check_map_settings(map_settings(o))) return "--map: " + *message;
  }
  if (o.task == Task::section) {
    if (auto message = analysis::check_section_settings(section_settings(o))) return "--section: " + *message;
  }
  return std::nullopt;
}

}  // namespace

// One row per option, in the order --help lists them.
const std::vector<cli::Option<AnalyzeOptions>>& analyze_table() {
  // Built once, at the first call, and kept to the end of the program, so references to the table
  // stay valid.
  static const std::vector<Row> table = [] {
    // The default numbers in the help come from this object, so they follow a change in
    // flow::LyapunovSettings without an edit here.
    const flow::LyapunovSettings defaults;
    return std::vector<Row>{
        option(worded(out_row(), "write the files of --sweep, --section and --map into DIR (created when "
                                 "missing; default: .)"),
               &AnalyzeOptions::out_dir),
        flag_row("silent", "accepted as in a run: an analysis makes no sound", &AnalyzeOptions::silent),
        flag_row("headless", "accepted as in a run: an analysis opens no window", &AnalyzeOptions::headless),
        option(flow_row(), &AnalyzeOptions::flow),
        option(name_row(), &AnalyzeOptions::name),
        setting_row("time", "T", "average over time T (default " + number_text(defaults.time) + ")",
                    &AnalyzeOptions::time, false),
        setting_row("transient", "T", "first discard time T (default " + number_text(defaults.transient) + ")",
                    &AnalyzeOptions::transient, true),
        setting_row("step", "H", "RK4 step size H (default " + number_text(defaults.step) + ")",
                    &AnalyzeOptions::step, false),
        flag_row("json", "print the results as JSON", &AnalyzeOptions::json),
        {"equilibria", 0, nullptr,
         "only the equilibria, with their eigenvalues and kinds (SELECTION may be all)",
         [](AnalyzeOptions& o, const std::string&) {
           // A handler receives only the options and the value, so this wrapper supplies the task
           // and the name that set_task needs.
           return set_task(o, AnalyzeOptions::Task::equilibria, "equilibria");
         }},
        {"sweep", 0, "EQ:TERM=LO:HI[:N]",
         "vary the coefficient of TERM in EQ (dx, dy or dz; TERM 1, x, y^2, yz, ...) over N values from LO "
         "to HI (default 400); write the largest exponent and the orbit diagram (maxima of z) as a PNG, and "
         "CSV beside it, into DIR",
         read_sweep},
        {"section", 0, "PLANE",
         "the Poincare section of the attractor on PLANE (x=C, y=C or z=C; crossings with the coordinate "
         "increasing) as a PNG scatter plot and CSV, into DIR",
         read_section},
        {"map", 0, "X,Y",
         "the largest exponent and verdict over a grid of two coefficients, X and Y each EQ:TERM=LO:HI:N "
         "(as --sweep; X varies along a row), each point started from its row neighbour's end; at "
         "--time 1000 --transient 200 unless given; a PNG and CSV into DIR",
         read_map},
        {"zoom-into", 0, "X0:X1,Y0:Y1", "draw --map over these ranges instead, with its numbers of values",
         read_zoom},
        {"db", 0, "FILE",
         "keep the rows of --map in the SQLite file FILE (created when missing): a stopped map resumes "
         "where it stopped",
         [](AnalyzeOptions& o, const std::string& v) -> std::optional<std::string> {
           if (v.empty()) return std::string("--db needs a file name");
           o.db = v;
           return std::nullopt;
         }},
        {"render", 0, "LOOK", "accepted as in a run: exact; an analysis draws no density pictures",
         [](AnalyzeOptions&, const std::string& v) -> std::optional<std::string> {
           // Nothing is stored for exact, since it changes nothing in an analysis; density gets a
           // message of its own because it is a valid look elsewhere, unlike a misspelt word.
           if (v == "exact") return std::nullopt;
           if (v == "density") return "--render density draws pictures; it does not go with the analysis";
           return "--render must be exact or density, not '" + printable(v) + "'";
         }},
        option(start_row(), &AnalyzeOptions::start),
        option(help_row(), &AnalyzeOptions::help),
        option(version_row(), &AnalyzeOptions::version),
    };
  }();
  return table;
}

// The rows fill `options` during the parse; the positional words and the check across options
// follow only when that succeeded. The first message, from either stage, is what the caller gets.
std::variant<AnalyzeOptions, cli::UsageError> parse_analyze_options(const std::vector<std::string>& args) {
  AnalyzeOptions options;
  cli::Rules rules;
  rules.command = "analyze";
  rules.words = true;
  // The rules must be complete before cli::parse is called. This call adds the run's options that
  // an analysis does not take, so that they get a message of their own.
  refuse_run_options(rules);
  auto read = cli::parse(analyze_table(), args, rules, options);
  if (auto* usage = std::get_if<cli::UsageError>(&read)) return *usage;
  // These names refer into `read`, which must therefore stay alive and unchanged while they are
  // used.
  const auto& [words, given] = std::get<cli::Parsed>(read);
  options.out_given = given.count("out") > 0;
  options.selection = selection_of(words);
  if (auto message = check_analyze_options(options)) return cli::UsageError{*message, ""};
  return options;
}

// Derived from the table and kept like it, so the help, the manual page and the completion cannot
// list other options than the parser accepts.
const std::vector<cli::OptionInfo>& analyze_option_infos() {
  static const std::vector<cli::OptionInfo> infos = cli::infos(analyze_table());
  return infos;
}

// An unset option leaves the struct's default in place, so --time 500 alone changes only the time,
// and a given --transient 0 does replace the default.
flow::LyapunovSettings analysis_settings(const AnalyzeOptions& options) {
  flow::LyapunovSettings settings;
  if (options.time) settings.time = *options.time;
  if (options.transient) settings.transient = *options.transient;
  if (options.step) settings.step = *options.step;
  return settings;
}

}  // namespace app
