// The compiled part of the Python module quadflow (quadflow/_quadflow*.so): a flow, its
// trajectory, spectrum, equilibria, sweeps, sections and pictures, the search and the
// catalogue, as NumPy arrays and Python values. Every computation is the libraries' own,
// the one the command line runs, so the arrays hold what the command's files hold. Long
// calls run through run_interruptible (interruptible.h). Bad input raises ValueError with
// the words the command line uses for it. quadflow/__init__.py puts the Python face on it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <complex>
#include <span>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/equilibria.h"
#include "analysis/section.h"
#include "analysis/spectrum.h"
#include "analysis/lyapunov_map.h"
#include "analysis/sweep.h"
#include "app/analyze.h"
#include "app/case_selection.h"
#include "app/options.h"
#include "app/search_command.h"
#include "catalogue/catalogue.h"
#include "cli/parser.h"
#include "density/density.h"
#include "density/tone.h"
#include "explore/exact_view.h"
#include "explore/view_state.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/equation_parser.h"
#include "flow/equations.h"
#include "flow/lyapunov.h"
#include "flow/sparse_step.h"
#include "interruptible.h"
#include "platform/files.h"
#include "render/trajectory.h"
#include "render/trajectory_export.h"
#include "search/flow_code.h"
#include "search/report.h"

namespace py = pybind11;

namespace python {

namespace {

// Throws pybind11's value_error, which Python receives as ValueError. The [[noreturn]] matters to
// the callers: they use a parsed value, or end without a return, right after a call of refuse,
// relying on it not coming back.
[[noreturn]] void refuse(const std::string& message) { throw py::value_error(message); }

// A text as a message quotes it: the bytes a terminal would act on escaped.
std::string quoted(const std::string& text) { return "'" + cli::printable(text) + "'"; }

// A flow: its coefficients, its code when the coefficients are tenths a code holds, the
// selection it was made from (a case letter, a code, or empty), and the start of every
// computation that is not given one (the run's: (0, 5, 0) for case A, else (0.05, 0.05,
// 0.05) as a float).
struct Flow {
  // The {} zeroes the table before anything is written to it. The wrappers below use elements 1 to
  // 30, ten for each equation.
  flow::CoefficientTable table{};
  // Empty when some coefficient is not the value of a code letter; equations_of, spectrum_dict and
  // the `code` property then work from the table or give None.
  std::optional<std::string> code;
  // Stays empty exactly where flow_from_text or flow_from_array finds no code for the
  // coefficients; Python then sees None.
  std::string selection;
  flow::Point start{};
};

// The code of coefficients that are all values of code letters (flow::code_of_table);
// nullopt when one is not.
std::optional<std::string> code_of(const flow::CoefficientTable& table) {
  // flow::code_of_table signals "no code" with an empty string, which is turned into nullopt here
  // so that callers test one thing only.
  std::string code = flow::code_of_table(table);
  if (code.empty()) return std::nullopt;
  return code;
}

// The common end of the letter, code and equation paths. The order of the lines matters: the code
// is decoded before it is moved into the flow, and the start is looked up from the selection
// before that is moved as well.
Flow flow_from_code(std::string code, std::string selection) {
  Flow f;
  flow::decode_case_code(code, f.table);
  f.code = std::move(code);
  f.start = render::start_point(selection);
  f.selection = std::move(selection);
  return f;
}

// A case letter (either case), a 31-character code, or equations (any text with '=').
Flow flow_from_text(const std::string& text) {
  // Equations are tested for first, so that an equation text which happens to be 31 characters
  // long is not taken for a case code.
  if (text.find('=') != std::string::npos) {
    auto parsed = flow::parse_flow(text);
    if (const auto* error = std::get_if<flow::EquationError>(&parsed)) {
      // The description is made for a terminal and may end in line breaks; the loop below strips
      // them, since the text becomes an exception's message.
      std::string message = flow::describe_equation_error(text, *error);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      refuse(message);
    }
    const flow::Flow& parsed_flow = std::get<flow::Flow>(parsed);
    // Equations whose coefficients a code holds become the same Flow as that code typed directly:
    // the code is also the selection, and so decides the start.
    if (!parsed_flow.code.empty()) return flow_from_code(parsed_flow.code, parsed_flow.code);
    // Coefficients no code holds: the flow is its table, started where a run starts a flow
    // given by equations.
    Flow f;
    f.table = parsed_flow.table;
    // The selection is still empty here, so this is the start of a flow that has neither a letter
    // nor a code.
    f.start = render::start_point(f.selection);
    return f;
  }
  // Only the length is tested, not the letters. The text serves both as the code and as the
  // selection.
  if (text.size() == flow::case_code_length) return flow_from_code(text, text);
  std::string upper = text;
  // The cast to unsigned char is needed because toupper is undefined for a negative char, which a
  // non-ASCII byte can be.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty text skips the lookup and goes straight to the refusal below.
  const char* code = text.empty() ? nullptr : flow::catalogue_code(upper);
  if (!code) {
    // The command line's own complaint is used where it has one; the fixed text covers the case in
    // which it returns none.
    const auto complaint = app::selection_complaint(text, false);
    refuse(complaint ? *complaint
                     : "an empty text is not a flow: give a case letter A to S, a 31-character case code or equations");
  }
  // The selection is the upper-case letter, so "b" and "B" give flows with the same selection and
  // the same start.
  return flow_from_code(code, upper);
}

// Element [e][t] of a 3 x 10 array is the coefficient of term t (1, x, x^2, x*y, x*z, y,
// y^2, y*z, z, z^2) in equation e (dx, dy, dz): element 10 e + t + 1 of the table.
Flow flow_from_array(const py::array_t<double, py::array::c_style | py::array::forcecast>& a) {
  // The shape is tested before anything is read, because unchecked<2>() below does no bounds
  // checks of its own. A 10 x 3 array is refused, not transposed. The dtype needs no test:
  // forcecast has already converted the elements to double.
  if (a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) != 10) {
    std::string shape;
    for (py::ssize_t i = 0; i < a.ndim(); ++i) shape += (i ? ", " : "") + std::to_string(a.shape(i));
    refuse("the coefficients must be a 3 x 10 array (dx, dy, dz by the terms 1, x, x^2, x*y, x*z, y, "
           "y^2, y*z, z, z^2), not one of shape (" + shape + ")");
  }
  Flow f;
  const auto view = a.unchecked<2>();
  for (int e = 0; e < 3; ++e) {
    for (int t = 0; t < 10; ++t) {
      // NaN and infinities are refused with the name of their term and equation, so no flow made
      // from an array holds a coefficient that is not finite.
      const double v = view(e, t);
      if (!std::isfinite(v)) {
        refuse("coefficient of " + std::string(flow::term_names[t]) + " in d" + "xyz"[e] + " is not finite");
      }
      // For example y*z in dx/dt is e = 0, t = 7, which is element 8; z^2 in dz/dt is e = 2, t =
      // 9, which is element 30, the last one. The `coefficients` property reads back by the same
      // formula.
      f.table[static_cast<std::size_t>(10 * e + t + 1)] = v;
    }
  }
  // As with equations, coefficients that a code holds take that code as their selection; otherwise
  // both stay empty. The selection must be set before the start is looked up from it.
  f.code = code_of(f.table);
  if (f.code) f.selection = *f.code;
  f.start = render::start_point(f.selection);
  return f;
}

// Takes whatever pybind11 can convert to a vector of doubles (a list, a tuple, an array) and turns
// a failed conversion, a wrong length or a non-finite number into a ValueError. `what` opens the
// message, so the caller passes the argument's name.
flow::Point point_of(const py::handle& value, const char* what) {
  std::vector<double> v;
  try {
    v = value.cast<std::vector<double>>();
  } catch (const py::cast_error&) {
    refuse(std::string(what) + " must be three numbers x, y, z");
  }
  if (v.size() != 3) refuse(std::string(what) + " must be three numbers x, y, z");
  for (const double c : v) {
    if (!std::isfinite(c)) refuse(std::string(what) + " must be three finite numbers x, y, z");
  }
  return flow::Point{v[0], v[1], v[2]};
}

// None from Python means the flow's own start, kept at its full precision; a start that is given
// has passed through double in point_of.
flow::Point start_of(const Flow& f, const py::object& start) {
  return start.is_none() ? f.start : point_of(start, "start");
}

// A code's bytes as text the way the JSON of the commands writes them: each byte the
// character of its number (Latin-1), so any byte reads back.
py::str latin1(const std::string& bytes) {
  // The decoder returns a new reference, and reinterpret_steal takes it over without counting it
  // again. Byte 0xE9, for instance, becomes the character U+00E9, where reading the bytes as UTF-8
  // could fail.
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(bytes.data(), static_cast<py::ssize_t>(bytes.size()), nullptr));
}

// Python's float is a double, so the extended precision of the coordinates is rounded away here.
// Passing a flow's `start` back in as a start may therefore differ from the default in the last
// bits.
py::tuple tuple_of(const flow::Point& p) {
  return py::make_tuple(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
}

// Turns any range of numbers into a list of Python floats, rounding long double values to double.
template <class Array>
py::list list_of(const Array& values) {
  py::list out;
  for (const auto& v : values) out.append(static_cast<double>(v));
  return out;
}

// The code comes first where there is one; the table is formatted only for coefficients that no
// code holds.
std::string equations_of(const Flow& f) {
  return f.code ? flow::format_equations(*f.code) : flow::format_equations(f.table);
}

// The spectrum settings of a call, held to the command's rules (check_settings).
flow::LyapunovSettings spectrum_settings(double time, double transient, double step) {
  // Only the three times are set; the other members, such as the bound that spectrum_dict reports,
  // keep their defaults.
  flow::LyapunovSettings s;
  s.time = time;
  s.transient = transient;
  s.step = step;
  // The refusal repeats all three values before the reason, since a rule may concern how they
  // relate and not a single one.
  if (auto message = flow::check_settings(s)) {
    refuse("time " + app::number_text(s.time) + ", transient " + app::number_text(s.transient) + ", step " +
           app::number_text(s.step) + ": " + *message);
  }
  return s;
}

// ---- the trajectory

// The run's integration handed to the export's writer, as --export has it (the rows of
// its .npy, held in memory).
class ExportListener final : public render::TrajectoryListener {
 public:
  // Holds references only. The listener is made inside the work of run_trajectory, while the
  // exporter and the cancel outlive that work.
  ExportListener(render::TrajectoryExport& out, const Cancel& cancel) : out_(out), cancel_(cancel) {}
  // Ctrl+C reaches the integration through this poll: once the stop is requested the answer is
  // false and stays so, because Cancel has no way to take a request back.
  bool keep_going() override { return !cancel_.requested(); }
  void view_ready(const render::View&) override {}
  // The points go to the writer as they come; the thinning by `every` is the exporter's, which was
  // given it when it was made.
  void draw(std::span<const render::DrawPoint> points) override { (void)out_.add(points); }

 private:
  render::TrajectoryExport& out_;
  const Cancel& cancel_;
};

// Produces the rows by writing a complete .npy into memory and copying out what follows its
// header, so that they match an exported file byte for byte. Without `t` the step counts keep
// their defaults, and so the length of the trajectory does too.
py::array_t<double> run_trajectory(const Flow& f, flow::Point start, std::optional<double> t, std::int64_t every) {
  render::StepCounts counts;
  if (t) {
    // The drawing's steps are a thousandth of a time unit.
    const double points = std::isfinite(*t) ? std::round(*t * 1000) : -1;
    // Written as a negated range so that it also refuses the -1 that stands for a t that is not
    // finite. A t of 2.5 gives 2500 points; 0.0004 rounds to 0 points and is refused.
    if (!(points >= 1 && points <= app::max_points)) {
      refuse("t must give 1 to " + std::to_string(app::max_points) + " points of 0.001 (the run's --points), not " +
             app::number_text(*t));
    }
    // The total counts the survey steps and one more besides the points asked for. The row count
    // below takes the same survey + 1 off again, so the two expressions must change together.
    counts.total = counts.survey + 1 + static_cast<std::int32_t>(points);
  }
  platform::StringOutputFile file;
  render::TrajectoryExport exporter(file, render::ExportFormat::npy, every, counts);
  (void)exporter.start();
  // The work runs on another thread without the GIL, so it touches C++ values only; the NumPy
  // array is made after it, when the GIL is held again. The same split holds for the other long
  // calls below.
  run_interruptible([&](const Cancel& cancel) {
    ExportListener listener(exporter, cancel);
    // When the listener stops the integration, Stopped leaves the work before finish().
    // run_interruptible then throws the signal handler's exception, so the copy below does not see
    // a half-written file.
    if (!render::integrate(f.table, start, listener, 4096, counts)) throw Stopped{};
    (void)exporter.finish();
  });
  // The number of rows kept out of the points once every `every`-th is taken; it sizes both the
  // header to skip and the array.
  const std::int64_t rows = render::export_rows(std::int64_t{counts.total} - counts.survey - 1, every);
  // The header is built again for the same number of rows only to learn its length, which is where
  // the data begins in the file's bytes.
  const std::size_t header = render::npy_header(rows).size();
  py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(4)});
  // The file's rows are four doubles each in row order, the layout of a fresh C-ordered array, so
  // one block copy is enough.
  std::memcpy(out.mutable_data(), file.bytes().data() + header, static_cast<std::size_t>(rows) * 4 * sizeof(double));
  return out;
}

// RK4 in 80-bit at a step of the caller's from `start` over t, the start included as the
// row at t = 0; it ends early after a point that is not finite.
py::array_t<double> run_plain_trajectory(const Flow& f, flow::Point start, std::optional<double> t, double h,
                                         std::int64_t every) {
  if (!t) refuse("a trajectory at a step of its own needs its time t");
  // The negated form refuses NaN together with zero, negative and infinite steps.
  if (!(std::isfinite(h) && h > 0)) refuse("step must be a positive number, not " + app::number_text(h));
  // The step is kept and the time gives way: t = 1 with step 0.3 makes 3 steps and ends at 0.9. A
  // negative or NaN t falls out at the range test that follows.
  const double steps = std::round(*t / h);
  if (!(steps >= 1 && steps <= 1e9)) {
    refuse("t / step must be 1 to 10^9 steps, not " + app::number_text(*t) + " / " + app::number_text(h));
  }
  const auto n = static_cast<std::int64_t>(steps);
  std::vector<double> rows;
  // Room for the start and every kept step: n = 10 with every = 3 keeps k = 0, 3, 6 and 9, which
  // is 10 / 3 + 1 = 4 rows of four numbers.
  rows.reserve(static_cast<std::size_t>((n / every + 1) * 4));
  run_interruptible([&](const Cancel& cancel) {
    const flow::StepRunFunction advance = flow::fastest_step_run(f.table);
    const long double step = h;
    flow::Point p = start;
    // Appends step k if `every` divides it. The time is k times the step, not a running sum, so
    // rounding errors do not pile up over a long run.
    auto keep = [&](std::int64_t k, const flow::Point& q) {
      if (k % every != 0) return;
      rows.insert(rows.end(), {static_cast<double>(k * step), static_cast<double>(q.x), static_cast<double>(q.y),
                               static_cast<double>(q.z)});
    };
    // Step 0 is a multiple of any `every`, so the start is kept whatever the thinning.
    keep(0, p);
    std::vector<flow::Point> chunk(4096);
    for (std::int64_t k = 0; k < n;) {
      // Asked once per chunk, so a stop waits for at most 4096 steps.
      cancel.check();
      // The last chunk is cut to what is left: n = 10000 goes as 4096, 4096 and 1808 steps.
      const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(n - k, 4096));
      const std::size_t taken = advance(f.table, p, step, chunk.data(), sizeof(flow::Point), wanted);
      // The chunk holds the points after each step and not the one it began from, so its entry i
      // is step k + 1 + i; the start was kept before the loop.
      for (std::size_t i = 0; i < taken; ++i) keep(k + 1 + static_cast<std::int64_t>(i), chunk[i]);
      k += static_cast<std::int64_t>(taken);
      // Fewer points than asked for means the run ended early. The rows up to there are kept, and
      // the array is shorter than t / step would suggest.
      if (taken < wanted) break;
    }
  });
  // The row count comes from what was collected, not from n, because the run may have ended early.
  py::array_t<double> out({static_cast<py::ssize_t>(rows.size() / 4), static_cast<py::ssize_t>(4)});
  std::memcpy(out.mutable_data(), rows.data(), rows.size() * sizeof(double));
  return out;
}

// ---- the spectrum

py::dict spectrum_dict(const Flow& f, flow::Point start, const flow::LyapunovSettings& s,
                       const flow::LyapunovResult& r) {
  // The members of quadflow analyze --json, its equilibria apart.
  py::dict d;
  // Both sides of ?: must have one type, hence the explicit py::object around the text and around
  // None; the same is done wherever a value may be None.
  d["selection"] = f.selection.empty() ? py::object(py::none()) : py::object(latin1(f.selection));
  d["code"] = f.code ? py::object(latin1(*f.code)) : py::object(py::none());
  d["equations"] = equations_of(f);
  d["start"] = list_of(std::array<long double, 3>{start.x, start.y, start.z});
  d["time"] = static_cast<double>(s.time);
  d["transient"] = static_cast<double>(s.transient);
  d["step"] = static_cast<double>(s.step);
  d["steps"] = r.steps;
  d["verdict"] = flow::verdict_name(r.verdict);
  d["reason"] = r.checks.reason;
  // A positive figures_step means that the figures come from a run at another step and time than
  // those asked for. Otherwise the two entries repeat the settings, so the keys are always there
  // to read.
  const bool other = r.checks.figures_step > 0;
  d["figures_step"] = static_cast<double>(other ? r.checks.figures_step : s.step);
  d["figures_time"] = static_cast<double>(other ? r.checks.figures_time : s.time);
  py::list checks;
  for (const flow::Check& c : r.checks.list) {
    py::dict check;
    check["name"] = c.name;
    check["passed"] = c.passed;
    check["value"] = c.value;
    check["limit"] = c.limit;
    checks.append(check);
  }
  d["checks"] = checks;
  d["extents"] = list_of(r.extents);
  // A figure that is not finite is None, as JSON's null.
  auto figure = [](long double v) -> py::object {
    // The test is made on the rounded double, the value that Python would get, so a long double
    // too large for a double also becomes None.
    return std::isfinite(static_cast<double>(v)) ? py::object(py::float_(static_cast<double>(v))) : py::object(py::none());
  };
  auto figures = [&](const std::array<long double, 3>& v) {
    py::list l;
    for (const long double x : v) l.append(figure(x));
    return l;
  };
  // The five figures are None for an unbounded flow, while escape_time and bound are given. The
  // key "bound" exists in this case alone; for the other verdicts escape_time is None.
  if (r.verdict == flow::Verdict::unbounded) {
    d["escape_time"] = static_cast<double>(r.escape_time);
    d["bound"] = static_cast<double>(s.bound);
    for (const char* k : {"exponents", "standard_errors", "sum", "mean_divergence", "kaplan_yorke"}) d[k] = py::none();
  } else {
    d["escape_time"] = py::none();
    d["exponents"] = figures(r.exponents);
    d["standard_errors"] = figures(r.standard_errors);
    d["sum"] = figure(r.sum);
    d["mean_divergence"] = figure(r.mean_divergence);
    d["kaplan_yorke"] = figure(r.kaplan_yorke);
  }
  return d;
}

// Settings and start are checked before the thread is started, so bad input raises at once. Python
// objects are read only on this side of run_interruptible.
py::dict lyapunov(const Flow& f, double time, double transient, double step, const py::object& start_given) {
  const flow::LyapunovSettings s = spectrum_settings(time, transient, step);
  const flow::Point start = start_of(f, start_given);
  flow::LyapunovResult r;
  run_interruptible([&](const Cancel& cancel) {
    // The callback ignores the progress it is given and serves only as the place where a stop is
    // noticed: check() throws Stopped, which unwinds the computation.
    r = analysis::checked_spectrum(f.table, start, s, {}, [&cancel](double) { cancel.check(); });
  });
  return spectrum_dict(f, start, s, r);
}

// ---- equilibria, sweeps, sections

py::array_t<double> points_array(const std::vector<std::array<double, 3>>& points) {
  // No points give an array of shape (0, 3), so callers can index its columns without a special
  // case.
  py::array_t<double> out({static_cast<py::ssize_t>(points.size()), static_cast<py::ssize_t>(3)});
  auto w = out.mutable_unchecked<2>();
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (int c = 0; c < 3; ++c) w(static_cast<py::ssize_t>(i), c) = points[i][static_cast<std::size_t>(c)];
  }
  return out;
}

// Row i of points, eigenvalues, types, unstable_dimension and relative_residual belongs to the
// same equilibrium. This runs on the calling thread with the GIL held, not through
// run_interruptible.
py::dict equilibria(const Flow& f) {
  const analysis::EquilibriumSet set = analysis::find_equilibria(f.table);
  std::vector<std::array<double, 3>> points;
  // Complex for every equilibrium, three per row; real eigenvalues simply have a zero imaginary
  // part, so the dtype does not depend on the flow.
  py::array_t<std::complex<double>> eigenvalues({static_cast<py::ssize_t>(set.points.size()), static_cast<py::ssize_t>(3)});
  py::array_t<int> unstable(static_cast<py::ssize_t>(set.points.size()));
  py::array_t<double> residuals(static_cast<py::ssize_t>(set.points.size()));
  py::list types;
  auto ev = eigenvalues.mutable_unchecked<2>();
  for (std::size_t i = 0; i < set.points.size(); ++i) {
    const analysis::Equilibrium& e = set.points[i];
    points.push_back(e.point);
    for (int k = 0; k < 3; ++k) ev(static_cast<py::ssize_t>(i), k) = e.eigenvalues[static_cast<std::size_t>(k)];
    unstable.mutable_at(static_cast<py::ssize_t>(i)) = e.unstable_dimension;
    residuals.mutable_at(static_cast<py::ssize_t>(i)) = e.relative_residual;
    types.append(analysis::equilibrium_type_name(e.type));
  }
  py::dict d;
  d["points"] = points_array(points);
  d["eigenvalues"] = eigenvalues;
  d["types"] = types;
  d["unstable_dimension"] = unstable;
  d["relative_residual"] = residuals;
  d["continuum"] = set.continuum;
  // A list of its own with its own length; its rows do not line up with the arrays above.
  d["continuum_points"] = points_array(set.continuum_points);
  d["failed_paths"] = set.failed_paths;
  return d;
}

// "dx:yz", "dz:1", "dy:x^2": the coefficient as --sweep names it, with its words.
analysis::Coefficient coefficient_of(const std::string& term) {
  const auto colon = term.find(':');
  // With no colon, find returns npos and substr takes the whole text, so that for "yz" the message
  // quotes 'yz' as the equation.
  const std::string equation = term.substr(0, colon);
  if (colon == std::string::npos || (equation != "dx" && equation != "dy" && equation != "dz")) {
    refuse(quoted(equation) + " is not an equation: dx, dy or dz (a term is EQ:TERM such as dx:yz)");
  }
  // The colon is known to exist here. "dx:yz" splits into "dx" and "yz"; everything after the
  // first colon goes to the parser of the terms.
  const std::string monomial = term.substr(colon + 1);
  const auto c = analysis::parse_coefficient(equation, monomial);
  if (!c) {
    refuse(quoted(monomial) + " is not a term of the equations: 1, x, y, z, x^2, y^2, z^2, x*y, x*z or y*z");
  }
  return *c;
}

// One axis of a map: (term, low, high, count), such as ("dx:yz", 0.5, 1.5, 200).
analysis::MapAxis map_axis(const py::tuple& axis) {
  // The length is tested before the elements are indexed. The ranges and the count are judged
  // later by check_map_settings, which sees both axes together.
  if (axis.size() != 4) refuse("a map's axis is (term, low, high, count), such as (\"dx:yz\", 0.5, 1.5, 200)");
  analysis::MapAxis a;
  a.coefficient = coefficient_of(axis[0].cast<std::string>());
  a.low = axis[1].cast<double>();
  a.high = axis[2].cast<double>();
  a.count = axis[3].cast<int>();
  return a;
}

// The largest exponent over the grid of `x` (along a row) and `y` (row to row), as
// `quadflow analyze --map` computes it: an array of rows (y.count, x.count), NaN where the
// point left the bound.
py::array_t<double> lyapunov_map(const Flow& f, const py::tuple& x, const py::tuple& y, double time, double transient,
                                 double step, const py::object& start_given, unsigned threads) {
  // The spectrum settings pass check_settings first and the map as a whole is checked after, all
  // before any thread starts.
  analysis::MapSettings s;
  s.x = map_axis(x);
  s.y = map_axis(y);
  s.lyapunov = spectrum_settings(time, transient, step);
  if (auto message = analysis::check_map_settings(s)) refuse(*message);
  const flow::Point p = start_of(f, start_given);
  // The map takes its start in double, so the extended digits of the flow's own start are dropped
  // here.
  const std::array<double, 3> start{static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
  std::vector<analysis::MapPoint> points;
  run_interruptible([&](const Cancel& cancel) {
    points = analysis::lyapunov_map(f.table, start, s, threads, [&cancel](double) { cancel.check(); });
  });
  py::array_t<double> out({static_cast<py::ssize_t>(s.y.count), static_cast<py::ssize_t>(s.x.count)});
  auto w = out.mutable_unchecked<2>();
  for (int j = 0; j < s.y.count; ++j) {
    for (int i = 0; i < s.x.count; ++i) {
      // The points come row by row with x running fastest: with 200 values of x, row j = 1 and
      // column i = 5 is point 205. The casts come before the product, so it is formed in size_t
      // and not in int.
      const analysis::MapPoint& q = points[static_cast<std::size_t>(j) * static_cast<std::size_t>(s.x.count) + static_cast<std::size_t>(i)];
      // A cell whose flow is unbounded has no exponent; NaN keeps the array rectangular and its
      // dtype double.
      w(j, i) = q.verdict == flow::Verdict::unbounded ? NAN : q.exponent;
    }
  }
  return out;
}

py::dict sweep(const Flow& f, const std::string& term, const std::vector<double>& values, double time,
               double transient, double step, const py::object& start_given, unsigned threads) {
  analysis::SweepSettings s;
  s.coefficient = coefficient_of(term);
  // Tested here so that an empty list gets a message in the words of the Python call.
  if (values.empty()) refuse("a sweep needs at least one value");
  s.values = values;
  s.lyapunov = spectrum_settings(time, transient, step);
  if (auto message = analysis::check_sweep_settings(s)) refuse(*message);
  const flow::Point start = start_of(f, start_given);
  std::vector<analysis::SweepPoint> points;
  run_interruptible([&](const Cancel& cancel) {
    points = analysis::sweep(f.table, start, s, threads, [&cancel](double) { cancel.check(); });
  });
  // The arrays are sized by the points that came back, and each row's parameter is taken from its
  // own point, so values, exponents, errors, verdicts and maxima line up by index.
  const auto n = static_cast<py::ssize_t>(points.size());
  py::array_t<double> value(n), errors({n, static_cast<py::ssize_t>(3)}), exponents({n, static_cast<py::ssize_t>(3)});
  py::list verdicts, maxima;
  for (py::ssize_t i = 0; i < n; ++i) {
    const analysis::SweepPoint& p = points[static_cast<std::size_t>(i)];
    value.mutable_at(i) = p.value;
    const bool unbounded = p.spectrum.verdict == flow::Verdict::unbounded;
    for (int k = 0; k < 3; ++k) {
      const auto at = static_cast<std::size_t>(k);
      // An unbounded point gets NaN in all three exponents and standard errors; its row stays, and
      // its verdict says why.
      exponents.mutable_at(i, k) = unbounded ? NAN : static_cast<double>(p.spectrum.exponents[at]);
      errors.mutable_at(i, k) = unbounded ? NAN : static_cast<double>(p.spectrum.standard_errors[at]);
    }
    verdicts.append(flow::verdict_name(p.spectrum.verdict));
    // The number of maxima differs from value to value, so they go into a list of separate arrays
    // and not into one table. An empty one skips memcpy, since an empty vector's data pointer may
    // be null.
    py::array_t<double> m(static_cast<py::ssize_t>(p.maxima.size()));
    if (!p.maxima.empty()) std::memcpy(m.mutable_data(), p.maxima.data(), p.maxima.size() * sizeof(double));
    maxima.append(m);
  }
  py::dict d;
  d["term"] = analysis::coefficient_name(s.coefficient);
  d["values"] = value;
  d["exponents"] = exponents;
  d["standard_errors"] = errors;
  d["verdicts"] = verdicts;
  d["maxima"] = maxima;
  return d;
}

py::array_t<double> section(const Flow& f, const std::string& plane, double time, double transient, double step,
                            bool increasing, const py::object& start_given) {
  // Returns nothing for a text that is not a plane; the refusal quotes it with its control bytes
  // escaped.
  const auto parsed = analysis::parse_plane(plane);
  if (!parsed) refuse("a section needs a plane x=C, y=C or z=C such as z=0, not " + quoted(plane));
  analysis::SectionSettings s;
  s.plane = *parsed;
  s.time = time;
  s.transient = transient;
  s.step = step;
  s.increasing = increasing;
  if (auto message = analysis::check_section_settings(s)) refuse(*message);
  const flow::Point start = start_of(f, start_given);
  analysis::Section result;
  // The section is given no progress callback and no stop: after Ctrl+C the call still waits for
  // poincare_section to return and then raises KeyboardInterrupt.
  run_interruptible([&](const Cancel&) { result = analysis::poincare_section(f.table, start, s); });
  return points_array(result.points);
}

// ---- pictures

py::array_t<std::uint8_t> picture(const Flow& f, double yaw, double pitch, double zoom, const py::object& size,
                                  const std::string& look, std::optional<std::int64_t> points,
                                  const std::string& colormap, const std::string& tone, double gamma,
                                  const py::object& start_given) {
  // The two looks give different arrays: exact one byte per pixel, (height, width); density three,
  // (height, width, 3).
  if (look != "exact" && look != "density") refuse("look must be exact or density, not " + quoted(look));
  const bool exact = look == "exact";
  // Used when `size` is None: 320 x 200 for the exact look and 1920 x 1200 for the density look.
  int width = exact ? 320 : 1920, height = exact ? 200 : 1200;
  if (!size.is_none()) {
    std::vector<int> wh;
    try {
      // A failed conversion leaves the vector empty, so the length test below refuses it with the
      // same message as a wrong number of sides.
      wh = size.cast<std::vector<int>>();
    } catch (const py::cast_error&) {
    }
    if (wh.size() != 2) refuse("size must be two whole numbers, width and height");
    width = wh[0];
    height = wh[1];
  }
  const flow::Point start = start_of(f, start_given);
  if (exact) {
    // NaN fails each comparison and so is refused for pitch and zoom. The yaw has no range to
    // fail, which is why it needs isfinite.
    if (!(std::isfinite(yaw) && std::fabs(pitch) <= 90 && zoom >= explore::smallest_zoom && zoom <= explore::largest_zoom)) {
      refuse("the view needs numbers, the pitch from -90 to 90 and the zoom from " +
             app::number_text(explore::smallest_zoom) + " to " + app::number_text(explore::largest_zoom));
    }
    // The sides are checked before drawing, and the array made from them later has the same width
    // and height.
    if (width < explore::smallest_side || height < explore::smallest_side || width > explore::largest_side ||
        height > explore::largest_side) {
      refuse("size " + std::to_string(width) + "x" + std::to_string(height) + ": each side " +
             std::to_string(explore::smallest_side) + " to " + std::to_string(explore::largest_side));
    }
    std::optional<explore::Picture> drawn;
    run_interruptible([&](const Cancel& cancel) {
      explore::RenderSettings settings;
      // The renderer asks whether to go on, so the answer is the opposite of requested(); the
      // density control further down asks whether to stop.
      settings.keep_going = [&cancel] { return !cancel.requested(); };
      drawn = explore::render_view(f.table, start, explore::ViewAngles{yaw, pitch, zoom}, width, height, settings);
      // No picture means the drawing was stopped. Throwing here leaves the work, and
      // run_interruptible raises the handler's exception before `drawn` is dereferenced.
      if (!drawn) throw Stopped{};
    });
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    std::memcpy(out.mutable_data(), drawn->pixels.data(), drawn->pixels.size());
    return out;
  }
  density::Options o;
  o.width = width;
  o.height = height;
  // None leaves the density look's own default. The exact look has returned by now, so points,
  // colormap, tone and gamma have no effect on it, and wrong values for them are not reported
  // there.
  if (points) o.points = *points;
  const auto map = density::colormap_named(colormap);
  if (!map) refuse("colormap must be viridis, ember or ink, not " + quoted(colormap));
  const auto curve = density::tone_named(tone);
  if (!curve) refuse("tone must be log or equalize, not " + quoted(tone));
  o.colormap = *map;
  o.tone = *curve;
  o.gamma = gamma;
  // Exactly one view, so the picture has the width and height given in the options.
  o.views = {density::view_from_degrees(yaw, pitch, zoom)};
  // The sizes, the points and the gamma of the density look are left to this check; only the two
  // names are refused above.
  if (auto error = density::check_options(o)) refuse(error->reason);
  // Filled by the worker and read only after run_interruptible returns. After Ctrl+C that call
  // throws, so what a stopped render leaves here is not looked at.
  std::variant<density::RgbPicture, platform::Error> made;
  run_interruptible([&](const Cancel& cancel) {
    density::Control control;
    control.stop = [&cancel] { return cancel.requested(); };
    made = density::render_rgb(f.table, start, o, control);
  });
  // The arguments have passed their checks by now, so a failure here is not the caller's input: it
  // becomes RuntimeError and not ValueError.
  if (const auto* error = std::get_if<platform::Error>(&made)) throw std::runtime_error(platform::error_report(*error));
  const auto& rgb = std::get<density::RgbPicture>(made);
  py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), static_cast<py::ssize_t>(3)});
  std::memcpy(out.mutable_data(), rgb.rgb.data(), rgb.rgb.size());
  return out;
}

// ---- the search and the catalogue

std::unique_ptr<catalogue::Catalogue> open_catalogue(const std::string& path, catalogue::Catalogue::Access access) {
  // The caller owns the catalogue through the returned unique_ptr, and it is closed when that goes
  // out of scope at the end of the call. A path that cannot be opened raises ValueError.
  auto opened = catalogue::Catalogue::open(path, access);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) refuse(e->message);
  return std::move(std::get<std::unique_ptr<catalogue::Catalogue>>(opened));
}

// The words of quadflow search (the options only): its checks and messages, its run into
// the catalogue. The summary and the chaotic flows of the search's space as
// quadflow search --json gives them (a JSON text, read by __init__.py).
py::dict run_search(const std::vector<std::string>& words) {
  const auto parsed = app::parse_search_arguments(words);
  if (const auto* u = std::get_if<app::UsageError>(&parsed)) refuse(u->message);
  const app::SearchRequest request = std::get<app::SearchRequest>(parsed);
  // The parser accepts help as a valid request, so it has to be turned away here, before the
  // catalogue is opened.
  if (request.help) refuse("help is not an option of quadflow.search: see help(quadflow.search)");
  auto db = open_catalogue(request.db, catalogue::Catalogue::Access::read_write);
  search::SearchOutcome outcome;
  // Ctrl+C: the blocks under way are finished and recorded before KeyboardInterrupt, and
  // the same call continues the search.
  run_interruptible([&](const Cancel& cancel) {
    // A stop is passed as a question, not as an exception: the search returns an outcome of its
    // own accord, which lets it record its blocks first.
    outcome = search::run_search(request.parameters, *db, {}, [&cancel] { return cancel.requested(); },
                                 request.shard);
  });
  if (outcome.error) throw std::runtime_error(*outcome.error);
  // Read back from the catalogue and not from the outcome, so flows found by earlier calls of the
  // same search are listed too.
  auto listed = db->flows(false);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&listed)) throw std::runtime_error(e->message);
  const auto space = std::get<search::Space>(search::Space::make(request.parameters.space));
  std::vector<search::FoundFlow> found;
  for (const auto& f : std::get<std::vector<search::FoundFlow>>(listed)) {
    // One catalogue may hold the results of several searches, so the flows outside this request's
    // space are left out.
    if (space.contains(f.flow)) found.push_back(f);
  }
  py::dict d;
  d["summary"] = search::format_summary(outcome.summary);
  d["classes"] = outcome.summary.classes;
  d["blocks"] = outcome.summary.blocks_total;
  d["blocks_done"] = outcome.summary.blocks_done;
  d["stopped"] = outcome.summary.stopped;
  d["found"] = search::format_found_json(found);
  return d;
}

// Tries the numbers 0 to verdict_count - 1 as verdicts and compares their names, so a new verdict
// is found without a change here. The list in the message is written by hand and must be extended
// with it.
search::Verdict verdict_named(const std::string& name) {
  for (int k = 0; k < search::verdict_count; ++k) {
    if (name == search::verdict_name(static_cast<search::Verdict>(k))) return static_cast<search::Verdict>(k);
  }
  refuse("verdict " + quoted(name) +
         " is not one of chaotic, conservative, doubtful, planar, periodic, equilibrium, unbounded");
}

// The flows of one verdict as quadflow catalogue --json --verdict V gives them.
std::string catalogue_rows(const std::string& path, const std::string& verdict, std::int64_t limit) {
  // The verdict is resolved before the catalogue is opened, so a misspelt one is reported even if
  // the path is wrong as well.
  const search::Verdict v = verdict_named(verdict);
  auto db = open_catalogue(path, catalogue::Catalogue::Access::read_only);
  auto flows = db->flows_with_verdict(v, limit);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&flows)) refuse(e->message);
  return search::format_found_json(std::get<std::vector<search::FoundFlow>>(flows), v);
}

py::list catalogue_searches(const std::string& path) {
  auto db = open_catalogue(path, catalogue::Catalogue::Access::read_only);
  auto searches = db->searches();
  if (auto* e = std::get_if<catalogue::CatalogueError>(&searches)) refuse(e->message);
  py::list out;
  for (const auto& s : std::get<std::vector<catalogue::SearchRecord>>(searches)) {
    py::dict d;
    d["parameters"] = s.parameters;
    d["blocks"] = s.blocks;
    d["blocks_done"] = s.blocks_done;
    out.append(d);
  }
  return out;
}

}  // namespace

}  // namespace python

// The name must equal the extension file's module name, because Python looks for the init function
// PyInit__quadflow when it imports it.
PYBIND11_MODULE(_quadflow, m) {
  using python::Flow;
  m.doc() = "The compiled part of quadflow; use the package quadflow.";
  py::class_<Flow>(m, "Flow")
      .def(py::init([](const py::object& source) {
             // A code's bytes as they are (a code may hold any byte); a text as UTF-8.
             if (py::isinstance<py::bytes>(source) || py::isinstance<py::str>(source)) {
               // Text and bytes are tested before the array case, so that a string is read as a
               // letter, a code or equations and is not offered to NumPy.
               return python::flow_from_text(source.cast<std::string>());
             }
             // Anything else goes through NumPy's conversion, so nested lists work as well as
             // arrays; the shape is judged in flow_from_array.
             return python::flow_from_array(source.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>());
           }),
           py::arg("source"))
      .def_property_readonly("equations", &python::equations_of)
      .def_property_readonly("code", [](const Flow& f) -> py::object {
        // Given as bytes, since a code may hold bytes that are not valid UTF-8. These bytes can be
        // passed to the constructor again unchanged, while `selection` is text for reading.
        return f.code ? py::object(py::bytes(*f.code)) : py::object(py::none());
      })
      .def_property_readonly("selection", [](const Flow& f) -> py::object {
        return f.selection.empty() ? py::object(py::none()) : py::object(python::latin1(f.selection));
      })
      .def_property_readonly("start", [](const Flow& f) { return python::tuple_of(f.start); })
      .def_property_readonly("coefficients", [](const Flow& f) {
        py::array_t<double> out({static_cast<py::ssize_t>(3), static_cast<py::ssize_t>(10)});
        for (int e = 0; e < 3; ++e) {
          // The inverse of flow_from_array, so Flow(f.coefficients) rebuilds the table up to
          // rounding to double. Each access makes a new array; writing to it does not change the
          // flow.
          for (int t = 0; t < 10; ++t) out.mutable_at(e, t) = static_cast<double>(f.table[static_cast<std::size_t>(10 * e + t + 1)]);
        }
        return out;
      })
      .def("divergence", [](const Flow& f, const py::object& p) {
        const flow::Jacobian j = flow::flow_jacobian(f.table, python::point_of(p, "the point"));
        // The divergence is the trace of the Jacobian, summed in its own precision and rounded to
        // double once at the end.
        return static_cast<double>(j[0][0] + j[1][1] + j[2][2]);
      }, py::arg("point"))
      .def("jacobian", [](const Flow& f, const py::object& p) {
        const flow::Jacobian j = flow::flow_jacobian(f.table, python::point_of(p, "the point"));
        py::array_t<double> out({static_cast<py::ssize_t>(3), static_cast<py::ssize_t>(3)});
        for (int e = 0; e < 3; ++e) {
          for (int v = 0; v < 3; ++v) out.mutable_at(e, v) = static_cast<double>(j[static_cast<std::size_t>(e)][static_cast<std::size_t>(v)]);
        }
        return out;
      }, py::arg("point"))
      .def("trajectory", [](const Flow& f, std::optional<double> t, std::optional<double> step, const py::object& start,
                            std::int64_t every) {
        // Checked once for both kinds of trajectory. A zero must not get through:
        // run_plain_trajectory divides by `every` and takes remainders by it.
        if (every < 1 || every > app::max_points) {
          python::refuse("every must be a whole number from 1 to " + std::to_string(app::max_points) + ", not " +
                         std::to_string(every));
        }
        const flow::Point p = python::start_of(f, start);
        // A step of the caller's picks the plain integration, which needs t and includes the start
        // as its first row. Without one the run's own integration is used, with its fixed step of
        // 0.001 and an optional t.
        return step ? python::run_plain_trajectory(f, p, t, *step, every) : python::run_trajectory(f, p, t, every);
      }, py::arg("t") = py::none(), py::kw_only(), py::arg("step") = py::none(), py::arg("start") = py::none(),
         py::arg("every") = 1)
      .def("lyapunov", &python::lyapunov, py::kw_only(), py::arg("time") = 200000.0, py::arg("transient") = 1000.0,
           py::arg("step") = 0.02, py::arg("start") = py::none())
      .def("equilibria", &python::equilibria)
      .def("sweep", &python::sweep, py::arg("term"), py::arg("values"), py::kw_only(), py::arg("time") = 200000.0,
           py::arg("transient") = 1000.0, py::arg("step") = 0.02, py::arg("start") = py::none(),
           py::arg("threads") = 0u)
      .def("lyapunov_map", &python::lyapunov_map, py::arg("x"), py::arg("y"), py::kw_only(),
           py::arg("time") = 1000.0, py::arg("transient") = 200.0, py::arg("step") = 0.02,
           py::arg("start") = py::none(), py::arg("threads") = 0u)
      .def("section", &python::section, py::arg("plane"), py::kw_only(), py::arg("time") = 20000.0,
           py::arg("transient") = 1000.0, py::arg("step") = 0.02, py::arg("increasing") = true,
           py::arg("start") = py::none())
      .def("picture", &python::picture, py::arg("yaw") = 0.0, py::arg("pitch") = 0.0, py::arg("zoom") = 1.0,
           py::arg("size") = py::none(), py::kw_only(), py::arg("look") = "exact", py::arg("points") = py::none(),
           py::arg("colormap") = "viridis", py::arg("tone") = "log", py::arg("gamma") = 1.0,
           py::arg("start") = py::none());
  // The letters come from the case catalogue itself, in its order, so the Python side needs no
  // copy of the list.
  m.def("case_letters", [] {
    py::list out;
    for (const auto& entry : flow::case_catalogue) out.append(entry.letter);
    return out;
  });
  m.def("search", &python::run_search, py::arg("words"));
  m.def("catalogue_rows", &python::catalogue_rows, py::arg("path"), py::arg("verdict"), py::arg("limit"));
  m.def("catalogue_searches", &python::catalogue_searches, py::arg("path"));
}
