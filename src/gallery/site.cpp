/*
 * Builds SiteFlow values from codes, coefficient tables and the built-in catalogue, and derives
 * from them the titles, keys and shell commands shown for a flow. A flow with a code goes through
 * code_flow, whichever way it came in; a flow without one is identified by its equations instead.
 * Figures, equilibria and class are left unset here for the caller to fill in.
 */
#include "gallery/site.h"

#include <cstdio>

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "flow/equations.h"
#include "platform/number_text.h"
#include "platform/text_escape.h"
#include "render/trajectory.h"

namespace gallery {

namespace {

// `t` counts from 0 within one equation, so 0 is the constant and 1, 5 and 8 are the linear terms
// x, y and z.
constexpr bool is_quadratic_term(int t) {  // term order 1 x x^2 x*y x*z y y^2 y*z z z^2
  return t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 9;
}

bool plain_printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

std::string hex_byte(unsigned char c) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", c);
  return text;
}

}  // namespace

// Byte 0 is skipped because it is no coefficient. A short code is counted as far as it goes, and
// bytes past case_code_length are ignored.
int term_count(const std::string& code) {
  int n = 0;
  for (std::size_t i = 1; i < code.size() && i < flow::case_code_length; ++i) n += code[i] != 'M';
  return n;
}

int quadratic_term_count(const std::string& code) {
  int n = 0;
  for (std::size_t i = 1; i < code.size() && i < flow::case_code_length; ++i) {
    // Each equation takes ten consecutive bytes, so the remainder is the term's place in its
    // equation: i = 13 gives 12 % 10 = 2, the x^2 term of the second equation.
    n += code[i] != 'M' && is_quadratic_term(static_cast<int>((i - 1) % 10));
  }
  return n;
}

SiteFlow code_flow(const std::string& code, const std::string& origin) {
  SiteFlow f;
  f.code = code;
  flow::decode_case_code(code, f.table);
  f.start = render::start_point(code);
  f.equations = flow::format_equations(code);
  f.terms = term_count(code);
  f.quadratic = quadratic_term_count(code);
  f.origin = origin;
  return f;
}

SiteFlow coefficient_flow(const flow::Flow& flow, const std::string& origin) {
  if (!flow.code.empty()) return code_flow(flow.code, origin);
  SiteFlow f;
  f.table = flow.table;
  f.start = render::start_point("");
  f.equations = flow::format_equations(flow.table);
  // The table is indexed like the bytes of a code, with coefficients at 1 to 30, so the same
  // remainder finds the term: i = 14 gives 3, x*y in the second equation.
  for (std::size_t i = 1; i <= 30; ++i) {
    f.terms += flow.table[i] != 0;
    f.quadratic += flow.table[i] != 0 && is_quadratic_term(static_cast<int>((i - 1) % 10));
  }
  f.origin = origin;
  return f;
}

std::string flow_key(const SiteFlow& flow) { return flow.code.empty() ? flow.equations : flow.code; }

std::vector<SiteFlow> builtin_flows() {
  std::vector<SiteFlow> flows;
  for (const flow::CatalogueEntry& entry : flow::case_catalogue) {
    SiteFlow f = code_flow(entry.code, "built-in case");
    f.name = entry.letter;
    // Replaces the start code_flow took from the bare code with the one belonging to the case
    // letter.
    f.start = render::start_point(entry.letter);
    flows.push_back(std::move(f));
  }
  return flows;
}

std::string visible_code(const std::string& code) {
  std::string out;
  for (unsigned char c : code) out += plain_printable(c) ? std::string(1, static_cast<char>(c)) : hex_byte(c);
  return out;
}

std::string flow_title(const SiteFlow& flow) {
  if (!flow.name.empty()) return "Case " + flow.name;
  return flow.equations;
}

std::string shell_selection(const SiteFlow& flow) {
  if (!flow.name.empty()) return flow.name;
  return platform::code_selection_words(flow.code, flow.equations);
}

namespace {

// " --start X,Y,Z" when a code's flow starts elsewhere than every code does (a flow the
// search found from another start), in the shortest text that reads back exactly.
std::string start_option(const SiteFlow& flow) {
  // A named flow is selected by its letter, which already brings its start with it.
  if (!flow.name.empty()) return "";
  const flow::Point usual = render::start_point(flow_key(flow));
  // The comparison is exact on purpose: a start differing only in the last bit is still another
  // start and has to be passed on.
  if (flow.start.x == usual.x && flow.start.y == usual.y && flow.start.z == usual.z) return "";
  std::string out = " --start ";
  const long double xyz[] = {flow.start.x, flow.start.y, flow.start.z};
  for (int i = 0; i < 3; ++i) out += (i ? "," : "") + platform::shortest_text(xyz[i]).value_or("0");
  return out;
}

}  // namespace

// The option goes before the selection, because the selection may begin with "--", after which a
// further option would be taken as an ordinary word.
std::string run_command(const SiteFlow& flow) { return "quadflow" + start_option(flow) + " " + shell_selection(flow); }

std::string explore_command(const SiteFlow& flow) {
  return "quadflow explore" + start_option(flow) + " " + shell_selection(flow);
}

}  // namespace gallery
