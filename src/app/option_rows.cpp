/*
 * Makes the option rows that commands share, and the helpers that read numbers and settle what a
 * run is called. Each row pairs its help text with a setter that takes the raw argument and
 * returns nullopt or a message; a setter writes its target only after the argument has passed, so
 * a refused value leaves the old one. Rows know only their own target, so rules between options
 * are kept apart: selection_of joins the loose words, and apply_flow then reconciles that
 * selection with --flow and --name.
 */
#include "app/option_rows.h"

#include "app/file_names.h"

#include <charconv>
#include <cstdlib>
#include <variant>

#include "explore/exact_view.h"
#include "explore/view_state.h"
#include "flow/case_catalogue.h"
#include "flow/equation_parser.h"
#include "platform/number_text.h"
#include "platform/screen_size.h"

namespace app {

using cli::printable;

std::string range_text(int lo, int hi) { return std::to_string(lo) + " to " + std::to_string(hi); }

// The set of allowed characters keeps out forms that strtold would take: leading blanks,
// hexadecimal, "inf" and "nan". The end test then refuses what has the right characters in the
// wrong order: "1.5.2" stops after 1.5, and "1e" stops at the 'e'.
std::optional<long double> decimal_value(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const long double v = std::strtold(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// Both limits are included. from_chars skips no blanks and takes no '+', so " 4" and "+4" are
// refused; "4x" fails because last stops short of end, and a number too large for an int fails
// through ec instead of wrapping round.
std::optional<int> whole_number(const std::string& text, int lo, int hi) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [last, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || last != end || text.empty() || value < lo || value > hi) {
    return std::nullopt;
  }
  return value;
}

// A value that has no such text shows as "?", so help and error messages can always be put
// together.
std::string number_text(long double v) { return platform::shortest_double_text(v).value_or("?"); }

OptionRow<std::string> out_row() {
  return {"out", 0, "DIR",
          "write the pictures (or the plots of --sweep and --section) into DIR (created when missing; default: .)",
          [](std::string& dir, const std::string& v) -> std::optional<std::string> {
            if (v.empty()) return "option '--out' needs a directory name, not an empty text";
            dir = v;
            return std::nullopt;
          }};
}

OptionRow<std::optional<flow::Flow>> flow_row() {
  return {"flow", 0, "EQUATIONS",
          "the flow written as equations (see Equations), in place of SELECTION; any finite "
          "coefficients (2.5, 1e-3, 8/3), named by their case code when they are tenths that "
          "fit one",
          [](std::optional<flow::Flow>& flow, const std::string& v) -> std::optional<std::string> {
            // The optional doubles as the mark that the option was seen, so a second --flow is
            // refused rather than replacing the first.
            if (flow) return "--flow is given twice";
            auto parsed = flow::parse_flow(v);
            if (auto* error = std::get_if<flow::EquationError>(&parsed)) {
              // The first line says it all; the text and the caret follow under it.
              return "--flow: " + flow::describe_equation_error(v, *error);
            }
            flow = std::get<flow::Flow>(std::move(parsed));
            return std::nullopt;
          }};
}

// An empty string means that no name was given. That works because flow_name_complaint refuses an
// empty NAME, so a stored name is never empty and a second --name is noticed.
OptionRow<std::string> name_row() {
  return {"name", 0, "NAME",
          "with --flow: name its files Case + NAME ... in place of its code, or of flow- and a digest "
          "of its coefficients for a flow that has no code; NAME is 1 to " +
              std::to_string(longest_flow_name) + " letters, digits, '-' and '_', not a case letter",
          [](std::string& name, const std::string& v) -> std::optional<std::string> {
            if (!name.empty()) return "--name is given twice";
            if (auto message = flow_name_complaint(v)) return message;
            name = v;
            return std::nullopt;
          }};
}

// The help, the test and the error message all take their limits from min_scale and max_scale, so
// a change of either constant reaches all three.
OptionRow<int> scale_row() {
  return {"scale", 0, "N",
          "draw at " + std::to_string(platform::base_screen_width) + "N x " +
              std::to_string(platform::base_screen_height) + "N pixels, N = " + range_text(min_scale, max_scale) +
              " (default: 1): the same views in finer detail",
          [](int& scale, const std::string& v) -> std::optional<std::string> {
            const auto n = whole_number(v, min_scale, max_scale);
            if (!n) {
              return "--scale must be a whole number from " + range_text(min_scale, max_scale) + ", not '" +
                     printable(v) + "'";
            }
            scale = *n;
            return std::nullopt;
          }};
}

OptionRow<std::optional<explore::ViewAngles>> view_row() {
  return {"view", 0, "YAW[,PITCH[,ZOOM]]",
          "draw only the picture seen from YAW degrees about the vertical axis (picture k "
          "is at 15k), tilted by PITCH degrees (" + range_text(-90, 90) + ", default 0) and "
          "zoomed by ZOOM (" + number_text(explore::smallest_zoom) + " to " +
              number_text(explore::largest_zoom) + ", default 1), as Case + SEL + _yYAW_pPITCH_zZOOM + "
          ".bmp (or .png) in DIR; at pitch 0 and zoom 1 it is picture k of a run. With "
          "--render density: that one density picture, named with -density.png",
          [](std::optional<explore::ViewAngles>& view, const std::string& v) -> std::optional<std::string> {
            const auto angles = explore::parse_view_angles(v);
            // Only the zoom is compared with its limits here; the form of the text and the pitch
            // are left to parse_view_angles. The null test must stay first, as the others read
            // through angles.
            if (!angles || angles->zoom < explore::smallest_zoom || angles->zoom > explore::largest_zoom) {
              return "--view needs YAW[,PITCH[,ZOOM]]: numbers, the pitch from -90 to 90 and the zoom from " +
                     number_text(explore::smallest_zoom) + " to " + number_text(explore::largest_zoom) +
                     ", not '" + printable(v) + "'";
            }
            view = *angles;
            return std::nullopt;
          }};
}

OptionRow<std::optional<flow::Point>> start_row() {
  return {"start", 0, "X,Y,Z",
          "start the trajectory at (X, Y, Z) (default: (0, 5, 0) for case A, (0.05, 0.05, "
          "0.05) for every other flow, a code included)",
          [](std::optional<flow::Point>& start, const std::string& v) -> std::optional<std::string> {
            long double xyz[3];
            std::size_t from = 0;
            for (int i = 0; i < 3; ++i) {
              // The first two numbers end at a comma and the third at the end of the text. For
              // "1,2,3" the commas are at 1 and 3, so the pieces are (0, 1), (2, 1) and (4, 1) as
              // start and length. "1,2" finds no second comma and is refused.
              const std::size_t comma = i < 2 ? v.find(',', from) : v.size();
              const auto value =
                  comma == std::string::npos ? std::nullopt : decimal_value(v.substr(from, comma - from));
              // An empty piece, as in "1,,3" or "1,2,", is refused because decimal_value takes no
              // empty text. A fourth number, as in "1,2,3,4", is refused too.
              if (!value || (i == 2 && v.find(',', from) != std::string::npos)) {
                return "--start needs three numbers X,Y,Z, not '" + printable(v) + "'";
              }
              xyz[i] = *value;
              // A comma found lies inside the text, so from is at most v.size() when the next
              // substr uses it; one more would make substr throw.
              from = comma + 1;
            }
            start = flow::Point{xyz[0], xyz[1], xyz[2]};
            return std::nullopt;
          }};
}

OptionRow<bool> help_row() {
  return {"help", 'h', nullptr, "show this help and exit", [](bool& help, const std::string&) -> std::optional<std::string> {
            help = true;
            return std::nullopt;
          }};
}

OptionRow<bool> version_row() {
  return {"version", 0, nullptr, "show the version and exit", [](bool& version, const std::string&) -> std::optional<std::string> {
            version = true;
            return std::nullopt;
          }};
}

// Words are joined by one blank each, then leading blanks are dropped: "  A" and "b" give "A b".
// Blanks at the end stay. No words, or nothing but blanks, give an empty selection, which
// apply_flow takes as none given.
std::string selection_of(const std::vector<std::string>& words) {
  std::string selection;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) selection += ' ';
    selection += words[i];
  }
  const auto first = selection.find_first_not_of(' ');
  selection.erase(0, first == std::string::npos ? selection.size() : first);
  return selection;
}

// Without a flow the selection is left alone. With one, it must still be empty and is filled here,
// so a second call with the same flow would report a conflict: call it once, after all options and
// words are read.
std::optional<std::string> apply_flow(std::string& selection, const std::optional<flow::Flow>& flow,
                                      const std::string& name) {
  if (!flow) {
    if (!name.empty()) return "--name goes with --flow";
    return std::nullopt;
  }
  if (!selection.empty()) return "give either --flow or a selection, not both";
  // The user's name wins over the flow's case code, and the digest name is the last resort, so the
  // selection is not empty after this.
  selection = !name.empty() ? name : !flow->code.empty() ? flow->code : flow_name(*flow);
  return std::nullopt;
}

// Only the length is tested; that the word starts with '-' is left to the caller. The 31 in the
// message is literal and must follow flow::case_code_length.
std::optional<std::string> explain_code_word(const std::string& word) {
  if (word.size() != flow::case_code_length) return std::nullopt;
  return "'" + printable(word) +
         "' is not an option; a 31-character case code that starts with '-' goes after '--': quadflow -- CODE";
}

}  // namespace app
