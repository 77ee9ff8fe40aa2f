/*
 * Builds the gallery's pages, style sheet and scripts as strings, and touches no file itself.
 * Small helpers turn numbers, points, codes and picture paths into text or HTML fragments;
 * index_html joins one card per flow, and flow_html lays out one flow with links to its
 * neighbours. The markup and the embedded scripts and styles depend on each other through ids,
 * class names and data attributes, so renaming one means changing the other side too. A card
 * carries its figures twice, rounded for the reader and finer for the script that sorts and
 * filters. Plain text from a flow is escaped where it enters the markup, while fragments that
 * helpers return as HTML are inserted as they are.
 */
#include "gallery/html.h"

#include <cmath>
#include <cstdio>

#include "gallery/picture_cache.h"

namespace gallery {

namespace {

// The pattern must take exactly one double. NaN and the infinities become "n/a" before printing,
// so callers may pass a figure that does not exist without testing it first.
std::string format(const char* pattern, double value) {
  if (!std::isfinite(value)) return "n/a";
  char text[64];
  // snprintf never writes more than the buffer holds and ends the text with a zero byte; a longer
  // number is cut at 63 characters.
  std::snprintf(text, sizeof text, pattern, value);
  // -0.0000 reads as a sign that means nothing.
  std::string s = text;
  // The sign goes when the text holds nothing but minus, zeros and a point. With four decimals
  // -0.00001 prints as "-0.0000" and becomes "0.0000", while -0.0012 contains a 1 and a 2 and
  // keeps its sign.
  if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// Gives "n/a" for NaN, which is what card passes when a flow has no figures.
std::string exponent_text(double value) { return format("%.4f", value); }

// A number for a data attribute: what the script sorts and filters by.
std::string data_number(double value) {
  // An empty attribute is read as NaN by the index script. Such a card sorts behind those that
  // have the figure in either direction, and drops out as soon as a limit is set on that figure.
  if (!std::isfinite(value)) return "";
  char text[64];
  // Nine significant digits keep the sorting finer than the four decimals on the card: 0.12341 and
  // 0.12344 are both shown as 0.1234 and still sort apart.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Returns HTML, since the minus between the two parts is an entity. Callers insert it as it is;
// escaping it again would show the entity's source text.
std::string complex_text(std::complex<double> z) {
  const double re = z.real(), im = z.imag();
  // An imaginary part this small beside the real one is taken as rounding and left out. The limit
  // is absolute for real parts up to 1 and relative above: it is 1e-12 for a real part of 0.3 and
  // 2e-9 for one of 2000.
  if (std::abs(im) < 1e-12 * std::max(1.0, std::abs(re))) return format("%.4f", re);
  // The sign of the imaginary part becomes the operator, so its magnitude alone is printed. A
  // value of -0.5 - 1.25i reads as -0.5000, the minus, then 1.2500i, rather than as a plus
  // followed by a negative number.
  return format("%.4f", re) + (im < 0 ? " &minus; " : " + ") + format("%.4f", std::abs(im)) + "i";
}

std::string point_text(const std::array<double, 3>& p) {
  return "(" + format("%.4f", p[0]) + ", " + format("%.4f", p[1]) + ", " + format("%.4f", p[2]) + ")";
}

// The coordinates are narrowed to double because that is what format takes. %g drops trailing
// zeros, so 0.05 and 5 appear as just that and not as 0.0500 and 5.0000; it keeps at most six
// significant digits.
std::string start_text(const flow::Point& p) {
  return "(" + format("%g", static_cast<double>(p.x)) + ", " + format("%g", static_cast<double>(p.y)) +
         ", " + format("%g", static_cast<double>(p.z)) + ")";
}

// The path of view k, numbered from 0 with at least two digits: 7 gives "/07.png" and 100 gives
// "/100.png". The picture files have to bear these same names for the page to show them.
std::string picture(const PlacedFlow& f, int k) {
  char name[24];  // room for any int
  std::snprintf(name, sizeof name, "/%02d.png", k);
  return f.pictures + name;
}

// These paths go unchanged into the index and into the flow pages, which link to each other by
// bare file name. The pictures folder must therefore be given relative to the one folder that
// holds both kinds of page.
std::string animation(const PlacedFlow& f) { return f.pictures + "/turntable.gif"; }
std::string card_still(const PlacedFlow& f) { return f.pictures + "/" + card_file; }
std::string points(const PlacedFlow& f) { return f.pictures + "/" + points_file; }

// The codes under which the search found flows of a case's class, for its card and page.
std::string also_found_text(const SiteFlow& f) {
  // Gives an empty string when there is nothing to list, so card and flow_html can append the
  // result without a test.
  if (f.also_found.empty()) return "";
  std::string o = "<p class=\"found\">Also found by the search as";
  for (std::size_t i = 0; i < f.also_found.size(); ++i) {
    // The first code follows a space and the later ones a comma, so two codes read as "as X, Y".
    // Each is made visible first and escaped after, as its text may hold characters that mean
    // something in HTML.
    o += std::string(i ? ", " : " ") + "<code>" + escape_html(visible_code(f.also_found[i])) + "</code>";
  }
  return o + " (the same flow up to renaming and sign-flipping x, y, z).</p>\n";
}

// Takes the title as plain text and escapes it here, so callers must not escape it beforehand. The
// body is left for the caller to open, because the two kinds of page give it different classes
// that the style sheet selects by.
std::string head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + escape_html(title) + "</title>\n"
         "<link rel=\"stylesheet\" href=\"" + std::string(style_file) + "\">\n</head>\n";
}

// The verdict serves both as the label and as the end of a class name: "chaotic" gives the class
// v-chaotic, which has its own colour in style_css. A verdict without such a rule, such as
// "unknown" or "planar", keeps the grey of the plain verdict class. It should be one word, since a
// space would split the class name.
std::string verdict_badge(const std::string& verdict) {
  const std::string v = escape_html(verdict.empty() ? "unknown" : verdict);
  return "<span class=\"verdict v-" + v + "\">" + v + "</span>";
}

// The Kaplan-Yorke dimension as shown: a volume-preserving flow has no attractor whose
// dimension the exponents measure (they add up to zero, so the formula gives 3), and says
// so instead.
std::string dimension_text(const std::string& verdict, double ky, const char* form) {
  // The verdict is tested before the number, so a conservative flow gets the words even if its
  // dimension is not finite. An empty verdict, as for a flow without figures, falls through to
  // format and ends as "n/a".
  return verdict == "conservative" ? std::string("none: volume-preserving") : format(form, ky);
}

std::string terms_text(const SiteFlow& f) {
  return std::to_string(f.terms) + " terms, " + std::to_string(f.quadratic) + " quadratic";
}

// The order is the flow's position in the gallery. The index script reads it back from data-order
// to restore that order and to settle ties between equal figures.
std::string card(const PlacedFlow& p, std::size_t order) {
  const SiteFlow& f = p.flow;
  // A flow without figures still gets a card. The NaN values become "n/a" in the visible list and
  // empty data attributes, and the empty verdict shows as "unknown" in the badge while
  // data-verdict stays empty, so such a card appears only under "any verdict".
  const double l1 = f.figures ? f.figures->exponents[0] : NAN;
  const double ky = f.figures ? f.figures->kaplan_yorke : NAN;
  const std::string verdict = f.figures ? f.figures->verdict : "";
  const std::string title = flow_title(f);
  std::string found_codes;
  // Adds the other codes to the searchable text, so that looking for one of them leads to this
  // card. The leading space keeps neighbouring codes from running together into one word.
  for (const std::string& code : f.also_found) found_codes += " " + visible_code(code);
  std::string o;
  // The index script forms an attribute's name from "data-" and the chosen sort value, so the
  // names order, lyap, ky, terms and code must agree with the values of the sorts table in
  // index_html. data-text holds what the Find box searches: title, code, equations and the codes
  // also found.
  o += "<article class=\"card\" data-order=\"" + std::to_string(order) + "\" data-lyap=\"" +
       data_number(l1) + "\" data-ky=\"" + data_number(ky) + "\" data-terms=\"" +
       std::to_string(f.terms) + "\" data-verdict=\"" + escape_html(verdict) + "\" data-code=\"" +
       escape_html(visible_code(f.code)) + "\" data-text=\"" +
       escape_html(title + " " + visible_code(f.code) + " " + f.equations + found_codes) + "\">\n";
  // The picture starts as the still. The script exchanges its source for the one in data-turn
  // while the pointer or the focus is on the card, and afterwards goes back to data-still, which
  // is why the still's path is written twice.
  o += "<a class=\"thumb\" href=\"" + escape_html(p.page) + "\"><img src=\"" + escape_html(card_still(p)) +
       "\" data-still=\"" + escape_html(card_still(p)) + "\" data-turn=\"" + escape_html(animation(p)) +
       "\" width=\"320\" height=\"200\" alt=\"The attractor of " + escape_html(title) + "\"></a>\n";
  o += "<div class=\"body\">\n<h2><a href=\"" + escape_html(p.page) + "\">" + escape_html(title) + "</a>";
  // A name is what marks a built-in case here: it brings the origin label, the line of equations
  // below, and a place in the index page's count of built-in cases.
  if (!f.name.empty()) o += " <span class=\"origin\">built in</span>";
  o += "</h2>\n";
  // A found flow's title is its equations already.
  if (!f.name.empty()) o += "<p class=\"equations\">" + escape_html(f.equations) + "</p>\n";
  if (!f.code.empty()) o += "<p class=\"code\"><code>" + escape_html(visible_code(f.code)) + "</code></p>\n";
  o += also_found_text(f);
  o += "<dl class=\"figures\">\n";
  o += "<div><dt>&lambda;<sub>1</sub></dt><dd>" + exponent_text(l1) + "</dd></div>\n";
  o += "<div><dt>D<sub>KY</sub></dt><dd>" + dimension_text(verdict, ky, "%.3f") + "</dd></div>\n";
  o += "<div><dt>terms</dt><dd>" + std::to_string(f.terms) + "</dd></div>\n";
  o += "<div><dt>verdict</dt><dd>" + verdict_badge(verdict) + "</dd></div>\n";
  o += "</dl>\n</div>\n</article>\n";
  return o;
}

// Each pair is a value and its label, and both are inserted without escaping, so the tables must
// hold text that is already fit for HTML. The count is passed apart because the array arrives as a
// pointer. No option is marked as selected, so a browser starts with the first: the gallery order,
// and any verdict.
std::string select_options(const char* const (*options)[2], std::size_t count) {
  std::string o;
  for (std::size_t i = 0; i < count; ++i) {
    o += std::string("<option value=\"") + options[i][0] + "\">" + options[i][1] + "</option>";
  }
  return o;
}

}  // namespace

// Reads the text byte by byte as Latin-1 and gives UTF-8, matching the charset that head declares.
// Text that is already UTF-8 must not come in, as each of its bytes above 0x7F would be encoded
// again. Both kinds of quote are replaced, so the result fits in an attribute as well as between
// tags.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop variable is unsigned because plain char may be signed: a byte such as 0xE9 would then
  // be negative and miss the test against 0x80.
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c >= 0x80) {
          // U+0080..U+00FF in UTF-8: two bytes.
          out += static_cast<char>(0xC0 | (c >> 6));
          // The first byte carries the top two bits and this one the low six. For 0xE9 that makes
          // 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 form of U+00E9.
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
          // Control characters other than tab and newline have no place in an HTML text, so each
          // becomes U+FFFD, the replacement character, written here as its three UTF-8 bytes. A
          // carriage return is among those replaced.
          out += "\xEF\xBF\xBD";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string index_html(const std::vector<PlacedFlow>& flows) {
  // The first of each pair is the end of a card's data attribute, which the script puts together
  // when sorting. "code" is compared as text and the others as numbers, so a new numeric entry
  // needs a matching attribute in card.
  static const char* const sorts[][2] = {
      {"order", "gallery order"}, {"lyap", "largest exponent"}, {"ky", "Kaplan-Yorke dimension"},
      {"terms", "term count"},    {"code", "code"}};
  // The values are compared for equality with a card's data-verdict, so they must be spelled as
  // the flows' verdicts are. The empty value switches the filter off.
  static const char* const verdicts[][2] = {
      {"", "any verdict"},       {"chaotic", "chaotic"},       {"conservative", "conservative"},
      {"periodic", "periodic"},  {"equilibrium", "equilibrium"}, {"unbounded", "unbounded"},
      {"doubtful", "doubtful"},  {"planar", "planar"}};
  std::size_t built_in = 0;
  // The comparison yields true or false, which adds 1 or 0; what is left of the total counts as
  // found by the search.
  for (const PlacedFlow& f : flows) built_in += !f.flow.name.empty();
  std::string o = head("quadflow gallery");
  const std::size_t found = flows.size() - built_in;
  // With 25 flows of which 19 have a name, this reads "25 flows: the 19 built-in cases and 6 found
  // by the search". When none was found, the shorter sentence is used and no zero is mentioned.
  const std::string counts = found == 0 ? "The " + std::to_string(built_in) + " built-in cases"
                                        : std::to_string(flows.size()) + " flows: the " + std::to_string(built_in) +
                                              " built-in cases and " + std::to_string(found) + " found by the search";
  o += "<body class=\"index\">\n<header class=\"top\">\n<h1>quadflow gallery</h1>\n<p class=\"lead\">" + counts +
       ". Each is three equations with quadratic right-hand sides; point at a picture to turn "
       "it, open it for all 24 views, its spectrum and its equilibria.</p>\n</header>\n";
  // Turning autocomplete off asks the browser not to bring back earlier entries on a reload. The
  // script starts in ascending order whatever the sort box holds, so a restored choice could
  // disagree with the direction it normally starts with.
  o += "<form class=\"controls\" id=\"controls\" autocomplete=\"off\">\n";
  o += "<label><span>Sort by</span> <select id=\"sort\">" + select_options(sorts, std::size(sorts)) + "</select></label>\n";
  // The type "button" keeps a click from submitting the form. The label is the starting state; the
  // script rewrites it whenever it applies the controls.
  o += "<button type=\"button\" id=\"direction\" aria-label=\"reverse the order\">&uarr; ascending</button>\n";
  o += "<label><span>Verdict</span> <select id=\"verdict\">" + select_options(verdicts, std::size(verdicts)) +
       "</select></label>\n";
  o += "<label><span>&lambda;<sub>1</sub> &ge;</span> <input id=\"min-lyap\" type=\"number\" step=\"0.01\" "
       "placeholder=\"any\"></label>\n";
  o += "<label><span>D<sub>KY</sub> &ge;</span> <input id=\"min-ky\" type=\"number\" step=\"0.01\" "
       "placeholder=\"any\"></label>\n";
  o += "<label><span>Terms &le;</span> <input id=\"max-terms\" type=\"number\" min=\"0\" max=\"30\" "
       "placeholder=\"any\"></label>\n";
  o += "<label class=\"grow\"><span>Find</span> <input id=\"find\" type=\"search\" placeholder=\"code or "
       "equation, e.g. y^2\"></label>\n";
  // Written for the state before the script runs, when no card is hidden. The script later
  // replaces it in the same wording, so the line does not change its form when the page comes
  // alive.
  o += "<output id=\"shown\">" + std::to_string(flows.size()) + " of " + std::to_string(flows.size()) +
       " shown</output>\n</form>\n";
  o += "<main class=\"cards\" id=\"cards\">\n";
  // The cards are written in the order of the vector, so the page is already in gallery order
  // without the script, and the index passed here lets the script return to it.
  for (std::size_t i = 0; i < flows.size(); ++i) o += card(flows[i], i);
  o += "</main>\n<p class=\"empty\" id=\"empty\" hidden>No flow matches.</p>\n";
  o += "<footer>Made by <code>quadflow gallery</code>. Every picture is the program's own output.</footer>\n";
  // The script stands after the elements it works on. It looks them up as soon as it runs and does
  // not wait for the page to load, so moving it into the head would leave it without cards.
  o += "<script src=\"" + std::string(script_file) + "\"></script>\n</body>\n</html>\n";
  return o;
}

// Needs index below flows.size(), which is not checked. The whole vector is passed because the
// page links to the flows before and after it, so these links follow the vector's order and a page
// depends on its neighbours as well as on its own flow.
std::string flow_html(const std::vector<PlacedFlow>& flows, std::size_t index) {
  const PlacedFlow& p = flows[index];
  const SiteFlow& f = p.flow;
  const std::string title = flow_title(f);
  std::string o = head(title + " - quadflow gallery");
  o += "<body class=\"flow\">\n<nav class=\"crumbs\"><a href=\"index.html\">&larr; all flows</a>";
  if (index > 0) {
    o += "<a href=\"" + escape_html(flows[index - 1].page) + "\" rel=\"prev\">&lsaquo; " +
         escape_html(flow_title(flows[index - 1].flow)) + "</a>";
  }
  // Comparing index + 1 with the size leaves the last page without a next link, as the test above
  // leaves the first without a previous one. A gallery of one flow gets neither.
  if (index + 1 < flows.size()) {
    o += "<a href=\"" + escape_html(flows[index + 1].page) + "\" rel=\"next\">" +
         escape_html(flow_title(flows[index + 1].flow)) + " &rsaquo;</a>";
  }
  // The title of a flow without a name is its equations, so the heading takes the equations class
  // for its font, and the separate line of equations below is written for named flows alone.
  o += "</nav>\n<header class=\"top\">\n<h1" + std::string(f.name.empty() ? " class=\"equations\"" : "") + ">" +
       escape_html(title) + "</h1>\n";
  if (!f.name.empty()) o += "<p class=\"equations big\">" + escape_html(f.equations) + "</p>\n";
  o += "<p class=\"code\">" +
       (f.code.empty() ? std::string("no case code") : "code <code>" + escape_html(visible_code(f.code)) + "</code>") +
       " &middot; " + escape_html(terms_text(f)) + " &middot; " + escape_html(f.origin) + " &middot; from " +
       start_text(f.start) + "</p>\n" + also_found_text(f) + "</header>\n<main>\n";

  // The viewer script finds its parts by this id, the canvas, the classes no-webgl and tools, and
  // the data-colour attributes. data-state starts as "loading" and the script turns it into
  // "drawn" or "no-webgl". The button marked as pressed must agree with the script's starting
  // colour, which is depth.
  o += "<section class=\"view3d\" id=\"view3d\" data-state=\"loading\">\n<h2>Turn it</h2>\n"
       "<div class=\"stage\"><canvas width=\"960\" height=\"600\" aria-label=\"the attractor in 3D: drag to "
       "turn, wheel to zoom\"></canvas>\n"
       "<p class=\"no-webgl\" hidden></p></div>\n"
       "<p class=\"tools\"><span>Colour by</span> <button type=\"button\" data-colour=\"depth\" "
       "aria-pressed=\"true\">depth</button> <button type=\"button\" data-colour=\"speed\" "
       "aria-pressed=\"false\">speed</button> <span class=\"hint\">drag to turn, wheel to zoom; "
       "the points of the trajectory the pictures draw</span></p>\n</section>\n";

  o += "<section class=\"hero\">\n<img class=\"turn\" src=\"" + escape_html(animation(p)) +
       "\" width=\"320\" height=\"200\" alt=\"" + escape_html(title) + " turning\">\n<div class=\"panel\">\n";
  o += "<h2>Lyapunov spectrum</h2>\n";
  // A missing value means that no spectrum was computed, and the panel then says so in place of
  // the tables.
  if (f.figures) {
    const Figures& g = *f.figures;
    o += "<table class=\"spectrum\">\n<thead><tr><th></th><th>exponent</th><th>std. error</th></tr></thead>\n<tbody>\n";
    for (int i = 0; i < 3; ++i) {
      o += "<tr><th>&lambda;<sub>" + std::to_string(i + 1) + "</sub></th><td>" + exponent_text(g.exponents[i]) +
           "</td><td>" + format("%.5f", g.standard_errors[i]) + "</td></tr>\n";
    }
    o += "</tbody>\n</table>\n<dl class=\"facts\">\n";
    // The sum of the exponents equals the flow's divergence averaged over time, so the two figures
    // are shown one above the other with the same six decimals: how well they agree tells how far
    // the spectrum can be relied on.
    o += "<div><dt>sum</dt><dd>" + format("%.6f", g.sum) + "</dd></div>\n";
    o += "<div><dt>mean divergence</dt><dd>" + format("%.6f", g.mean_divergence) + "</dd></div>\n";
    o += "<div><dt>Kaplan-Yorke dimension</dt><dd>" + dimension_text(g.verdict, g.kaplan_yorke, "%.4f") +
         "</dd></div>\n";
    o += "<div><dt>verdict</dt><dd>" + verdict_badge(g.verdict) + "</dd></div>\n</dl>\n";
    o += "<p class=\"note\">" + escape_html(g.method) + "</p>\n";
  } else {
    o += "<p class=\"note\">Not computed.</p>\n";
  }
  o += "</div>\n</section>\n";

  o += "<section>\n<h2>Equilibria</h2>\n";
  // Three cases are kept apart: no value means that nobody looked, a result without points or
  // continuum means that none exists, and anything else is listed. Merging the first two would
  // turn a missing computation into a statement about the flow.
  if (!f.equilibria) {
    o += "<p class=\"note\">Not computed.</p>\n";
  } else if (f.equilibria->points.empty() && !f.equilibria->continuum) {
    o += "<p>None: the field vanishes nowhere.</p>\n";
  } else {
    const Equilibria& e = *f.equilibria;
    // The points can be missing while the field vanishes on a continuum. The table is then left
    // out, with its headings, and the sentence about the curve or surface stands alone.
    if (!e.points.empty()) {
      o += "<div class=\"scroll\"><table class=\"equilibria\">\n<thead><tr><th>point (x, y, z)</th>"
           "<th>eigenvalues of the Jacobian</th><th>type</th></tr></thead>\n<tbody>\n";
      // One row per point, with its three eigenvalues stacked in one cell. The numbers come as
      // finished HTML from the helpers; the type is plain text and is escaped here.
      for (const EquilibriumPoint& q : e.points) {
        o += "<tr><td>" + point_text(q.point) + "</td><td>" + complex_text(q.eigenvalues[0]) + "<br>" +
             complex_text(q.eigenvalues[1]) + "<br>" + complex_text(q.eigenvalues[2]) + "</td><td>" +
             escape_html(q.type) + "</td></tr>\n";
      }
      o += "</tbody>\n</table></div>\n";
    }
    if (e.continuum) o += "<p>The field also vanishes on a curve or surface of points.</p>\n";
    if (e.maybe_incomplete) o += "<p class=\"note\">The root finder lost a path: there may be more.</p>\n";
  }
  o += "</section>\n";

  // The text sits in a pre element, so its line breaks show as written. The commands are escaped
  // for the page, and a browser turns them back, so what a reader copies is the command itself.
  // The explanations between them are shell comments.
  o += "<section>\n<h2>Reproduce it</h2>\n<pre class=\"commands\"><code><span class=\"comment\"># the 24 "
       "pictures, as here</span>\n" + escape_html(run_command(f)) +
       "\n<span class=\"comment\"># turn it and look from any angle</span>\n" + escape_html(explore_command(f)) +
       "</code></pre>\n";
  if (f.name == "A") {
    o += "<p class=\"note\">Case A starts from (0, 5, 0); its code, given on the command line, "
         "would start from (0.05, 0.05, 0.05) as every code does.</p>\n";
  }
  o += "</section>\n";

  o += "<section>\n<h2>All " + std::to_string(p.picture_count) + " views</h2>\n<div class=\"views\">\n";
  // Views are numbered from 0, in the file names as in the captions. With a count of zero the loop
  // does not run, so the division by the count below is never reached.
  for (int k = 0; k < p.picture_count; ++k) {
    // The caption's angle is k * 360 / count in whole degrees. Multiplying first keeps the
    // precision: view 7 of 24 gives 2520 / 24 = 105, whereas 360 / 7 for seven views would already
    // have lost its fraction. Counts that do not divide 360 are rounded down, so view 1 of 7 says
    // 51.
    o += "<figure><img src=\"" + escape_html(picture(p, k)) + "\" width=\"320\" height=\"200\" alt=\"view " +
         std::to_string(k) + "\"><figcaption>" + std::to_string(k) + " &middot; " +
         std::to_string(k * 360 / p.picture_count) + "&deg;</figcaption></figure>\n";
  }
  o += "</div>\n</section>\n</main>\n";
  o += "<footer><a href=\"index.html\">&larr; all flows</a></footer>\n";
  // The viewer first: the points' script hands them to it when it has loaded.
  o += "<script src=\"" + std::string(three_file) + "\"></script>\n<script src=\"" + std::string(viewer_file) +
       "\"></script>\n<script src=\"" + escape_html(points(p)) + "\"></script>\n</body>\n</html>\n";
  return o;
}

// The rule for .card[hidden] is needed because .card sets display: flex, which outweighs the
// browser's own rule for the hidden attribute; without it the cards filtered out by the script
// would stay in view. The v- rules must come after .verdict, since they weigh the same and the
// later one decides the background.
std::string style_css() {
  // The raw string ends at the first ")css" followed by a quote, so the style sheet may contain
  // quotes and brackets freely, but not that sequence. touch-action: none on the 3D canvas leaves
  // a finger's drag to the viewer; otherwise the browser would take it for scrolling and cancel
  // the pointer.
  return R"css(:root {
  --bg: #0d1017; --panel: #161b26; --line: #273043; --text: #e6e9ef; --dim: #98a2b3;
  --accent: #55ffff; --accent2: #ff55ff; --chaotic: #55ff55; --periodic: #ffff55;
  --equilibrium: #5555ff; --unbounded: #ff5555; --doubtful: #aaaaaa;
  color-scheme: dark;
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body {
  margin: 0; background: var(--bg); color: var(--text);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif;
}
a { color: var(--accent); text-decoration: none; }
a:hover { text-decoration: underline; }
code, pre, .equations { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", Menlo, monospace; }
header.top { padding: 28px 24px 8px; max-width: 1400px; margin: 0 auto; }
h1 { margin: 0 0 6px; font-size: 28px; letter-spacing: 0.02em; overflow-wrap: anywhere; }
body.index h1::before { content: ""; display: inline-block; width: 14px; height: 14px; margin-right: 10px;
  border-radius: 50%; background: radial-gradient(circle at 30% 30%, var(--accent), var(--accent2)); }
.lead { color: var(--dim); margin: 0; max-width: 60em; }
.controls {
  position: sticky; top: 0; z-index: 2; display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center;
  max-width: 1400px; margin: 12px auto 0; padding: 10px 24px;
  background: rgba(13, 16, 23, 0.94); border-bottom: 1px solid var(--line);
}
.controls label { display: flex; align-items: center; gap: 6px; color: var(--dim); font-size: 14px; }
.controls .grow { flex: 1 1 200px; }
.controls .grow input { flex: 1; min-width: 0; }
select, input, button {
  font: inherit; font-size: 14px; color: var(--text); background: var(--panel);
  border: 1px solid var(--line); border-radius: 6px; padding: 5px 8px;
}
input[type=number] { width: 6.5em; }
button { cursor: pointer; }
button:hover, select:hover { border-color: var(--accent); }
output { color: var(--dim); font-size: 14px; margin-left: auto; }
.cards {
  display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 18px;
  max-width: 1400px; margin: 0 auto; padding: 18px 24px 24px;
}
.card {
  background: var(--panel); border: 1px solid var(--line); border-radius: 10px; overflow: hidden;
  display: flex; flex-direction: column; transition: border-color 0.15s, transform 0.15s;
}
.card:hover { border-color: var(--accent); transform: translateY(-2px); }
.card[hidden] { display: none; }
.thumb { display: block; background: #000; }
.thumb img, .hero img, .views img {
  display: block; width: 100%; height: auto; aspect-ratio: 320 / 200; image-rendering: pixelated;
}
.card .body { padding: 10px 14px 14px; display: flex; flex-direction: column; gap: 6px; flex: 1; }
.card h2 { margin: 0; font-size: 17px; display: flex; align-items: baseline; gap: 8px; }
.card h2 a { color: var(--text); overflow-wrap: anywhere; }
.origin { font-size: 11px; font-weight: normal; color: var(--dim); border: 1px solid var(--line);
  border-radius: 10px; padding: 0 7px; }
.equations { margin: 0; font-size: 13px; color: #c8d0e0; overflow-wrap: anywhere; }
.equations.big { font-size: 17px; color: var(--text); }
.code { margin: 0; font-size: 12px; color: var(--dim); overflow-wrap: anywhere; }
.code code { color: #b8c2d6; }
.figures { display: grid; grid-template-columns: repeat(4, auto); gap: 4px 10px; margin: auto 0 0;
  padding-top: 6px; border-top: 1px solid var(--line); }
.figures dt { font-size: 12px; color: var(--dim); letter-spacing: 0.03em; }
.figures dd { margin: 0; font-variant-numeric: tabular-nums; }
.verdict { display: inline-block; font-size: 12px; padding: 0 8px; border-radius: 10px; color: #000;
  background: var(--doubtful); }
.v-chaotic { background: var(--chaotic); } .v-periodic { background: var(--periodic); }
.v-equilibrium { background: var(--equilibrium); color: #fff; } .v-unbounded { background: var(--unbounded); }
.v-conservative { background: var(--accent); }
.empty { text-align: center; color: var(--dim); }
footer { max-width: 1400px; margin: 0 auto; padding: 16px 24px 32px; color: var(--dim); font-size: 13px; }
/* A flow's page. */
.crumbs { display: flex; flex-wrap: wrap; gap: 6px 22px; max-width: 1400px; margin: 0 auto; padding: 14px 24px 0; }
.crumbs a { overflow-wrap: anywhere; }
body.flow main { max-width: 1400px; margin: 0 auto; padding: 0 24px; }
section { margin: 22px 0; }
section h2, .panel h2 { font-size: 18px; margin: 0 0 10px; }
.hero { display: grid; grid-template-columns: minmax(0, 2fr) minmax(260px, 1fr); gap: 22px; align-items: start; }
.hero img { border-radius: 10px; border: 1px solid var(--line); background: #000; }
.panel { background: var(--panel); border: 1px solid var(--line); border-radius: 10px; padding: 14px 16px; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: 5px 12px 5px 0; border-bottom: 1px solid var(--line); vertical-align: top; }
thead th { color: var(--dim); font-weight: normal; font-size: 13px; }
.spectrum { width: 100%; }
.facts { margin: 12px 0 0; }
.facts div { display: flex; justify-content: space-between; gap: 12px; padding: 3px 0; }
.facts dt { color: var(--dim); }
.facts dd { margin: 0; font-variant-numeric: tabular-nums; }
.note { color: var(--dim); font-size: 13px; }
.scroll { overflow-x: auto; }
.equilibria td { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 13px; }
pre.commands { background: #07090d; border: 1px solid var(--line); border-radius: 8px; padding: 12px 14px;
  overflow-x: auto; color: #d7f9ff; margin: 0; }
pre.commands .comment { color: var(--dim); }
.views { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 12px; }
.views figure { margin: 0; background: #000; border: 1px solid var(--line); border-radius: 8px; overflow: hidden; }
.views figcaption { font-size: 12px; color: var(--dim); padding: 4px 8px; background: var(--panel); }
h1.equations { font-size: 22px; }
.found { color: var(--dim); font-size: 13px; overflow-wrap: anywhere; }
.view3d .stage { position: relative; border: 1px solid var(--line); border-radius: 10px; overflow: hidden;
  background: #05070b; }
.view3d canvas { display: block; width: 100%; height: auto; aspect-ratio: 8 / 5; cursor: grab; touch-action: none; }
.view3d canvas:active { cursor: grabbing; }
.view3d .no-webgl { margin: 0; padding: 18px; color: var(--text); }
.view3d .tools { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; color: var(--dim); font-size: 14px; }
.view3d .tools button[aria-pressed=true] { border-color: var(--accent); color: var(--accent); }
.view3d .hint { margin-left: auto; }
@media (max-width: 720px) {
  header.top { padding: 18px 14px 4px; }
  h1 { font-size: 22px; }
  .controls { padding: 8px 14px; gap: 6px 10px; }
  .controls label { font-size: 13px; }
  input[type=number] { width: 5em; }
  output { margin-left: 0; }
  .cards { grid-template-columns: 1fr; padding: 12px 14px; gap: 14px; }
  .crumbs { padding: 12px 14px 0; }
  body.flow main { padding: 0 14px; }
  .hero { grid-template-columns: 1fr; }
  .views { grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 8px; }
  footer { padding: 14px; }
}
)css";
}

// Everything goes through apply: it sorts a copy of the cards, tests each against the controls and
// appends it to the grid again. Appending an element that is already there moves it, so the page
// takes the sorted order without duplicates. Hidden cards are moved too. Conditions add up: a card
// must pass the verdict, each limit that is set, and contain every word of the Find box in any
// order, ignoring case.
std::string script_js() {
  // compare deals with missing figures before it applies the direction, and breaks ties by the
  // gallery order after it, so neither is reversed by a descending sort. Choosing a sort key sets
  // the direction anew: descending for the exponent and the dimension, ascending for the rest.
  // turn checks the source first, so that focus arriving on a card already under the pointer does
  // not set the animation again. The final call to apply brings the page in line with the
  // controls.
  return R"js('use strict';
// The index page: sorting and filtering the cards by their figures, and turning a
// picture while the pointer is on it. Works from the files alone.
(function () {
  var grid = document.getElementById('cards');
  if (!grid) return;
  var cards = Array.prototype.slice.call(grid.querySelectorAll('.card'));
  var sort = document.getElementById('sort');
  var direction = document.getElementById('direction');
  var verdict = document.getElementById('verdict');
  var minLyap = document.getElementById('min-lyap');
  var minKy = document.getElementById('min-ky');
  var maxTerms = document.getElementById('max-terms');
  var find = document.getElementById('find');
  var shown = document.getElementById('shown');
  var empty = document.getElementById('empty');
  // The figures sort largest first when first chosen; the order and the terms smallest first.
  var descendingFirst = { lyap: true, ky: true };
  var descending = false;

  function number(card, key) {
    var text = card.getAttribute('data-' + key);
    return text === '' || text === null ? NaN : parseFloat(text);
  }
  function compare(a, b) {
    var key = sort.value, result;
    if (key === 'code') {
      var x = a.getAttribute('data-code'), y = b.getAttribute('data-code');
      result = x < y ? -1 : x > y ? 1 : 0;
    } else {
      var p = number(a, key), q = number(b, key);
      // Flows without the figure go last whichever the direction.
      if (isNaN(p) || isNaN(q)) {
        if (isNaN(p) && isNaN(q)) return number(a, 'order') - number(b, 'order');
        return isNaN(p) ? 1 : -1;
      }
      result = p - q;
    }
    if (descending) result = -result;
    return result || number(a, 'order') - number(b, 'order');
  }
  function limit(input) {
    return input.value === '' ? NaN : parseFloat(input.value);
  }
  function apply() {
    var v = verdict.value, lyap = limit(minLyap), ky = limit(minKy), terms = limit(maxTerms);
    var words = find.value.toLowerCase().split(/\s+/).filter(Boolean);
    var sorted = cards.slice().sort(compare);
    var count = 0;
    sorted.forEach(function (card) {
      var text = card.getAttribute('data-text').toLowerCase();
      var keep = (!v || card.getAttribute('data-verdict') === v) &&
        (isNaN(lyap) || number(card, 'lyap') >= lyap) &&
        (isNaN(ky) || number(card, 'ky') >= ky) &&
        (isNaN(terms) || number(card, 'terms') <= terms) &&
        words.every(function (w) { return text.indexOf(w) >= 0; });
      card.hidden = !keep;
      if (keep) count += 1;
      grid.appendChild(card);
    });
    shown.textContent = count + ' of ' + cards.length + ' shown';
    empty.hidden = count > 0;
    direction.innerHTML = descending ? '&darr; descending' : '&uarr; ascending';
  }
  sort.addEventListener('change', function () {
    descending = !!descendingFirst[sort.value];
    apply();
  });
  direction.addEventListener('click', function () {
    descending = !descending;
    apply();
  });
  [verdict, minLyap, minKy, maxTerms, find].forEach(function (input) {
    input.addEventListener('input', apply);
    input.addEventListener('change', apply);
  });
  document.getElementById('controls').addEventListener('submit', function (e) { e.preventDefault(); });

  // A still that turns while the pointer is on it (or it has the focus).
  cards.forEach(function (card) {
    var img = card.querySelector('img[data-turn]');
    if (!img) return;
    function turn() { if (img.getAttribute('src') !== img.getAttribute('data-turn')) img.src = img.getAttribute('data-turn'); }
    function still() { img.src = img.getAttribute('data-still'); }
    card.addEventListener('mouseenter', turn);
    card.addEventListener('mouseleave', still);
    card.addEventListener('focusin', turn);
    card.addEventListener('focusout', still);
  });
  apply();
})();
)js";
}

// When WebGL or three.js is missing, the script still defines quadflowPoints, as an empty
// function, because the points script loads afterwards and calls it in any case. decode reads the
// count at byte 10, the box at 18 and 30 and the points from 42. A unit u becomes low + u / 65535
// * (high - low), is centred and divided by the longest side: in a box from -10 to 10, 65535 gives
// 10 and then 0.5. The flow's y is negated as it becomes depth, which makes the change of axes a
// rotation and not a mirror image.
std::string viewer_js() {
  // Handlers change state and call redraw; the pending flag lets many events share one frame, and
  // nothing is drawn while nothing changes. The depth colours span 0.8 either side of the camera's
  // distance, so at 2.6 they run from 1.8 to 3.4 and follow the zoom. Pitch stops at 1.5, just
  // short of a right angle, so the view cannot tip over. For speed, 101 points put the top colour
  // at sorted entry 98. The wheel listener is not passive, as preventDefault would otherwise have
  // no effect and the page would scroll.
  return R"js('use strict';
// A flow's page: its attractor's points turned by hand in WebGL (three.js). The points
// come from the points script (quadflowPoints), which calls in once it has loaded. Without
// WebGL (or three.js) the page says so and keeps its pictures.
(function () {
  var box = document.getElementById('view3d');
  if (!box) return;
  var canvas = box.querySelector('canvas'), message = box.querySelector('.no-webgl');
  var buttons = box.querySelectorAll('button[data-colour]');
  function fail(text) {
    canvas.hidden = true;
    box.querySelector('.tools').hidden = true;
    message.textContent = text;
    message.hidden = false;
    box.setAttribute('data-state', 'no-webgl');
  }
  var gl = null;
  try {
    var attributes = { antialias: true, preserveDrawingBuffer: true };
    gl = canvas.getContext('webgl', attributes) || canvas.getContext('experimental-webgl', attributes);
  } catch (e) { gl = null; }
  if (!gl) {
    fail('This browser has no WebGL, so the attractor cannot be turned here; the pictures below show it from 24 angles.');
    window.quadflowPoints = function () {};
    return;
  }
  if (typeof THREE === 'undefined') {
    fail('The 3D view needs three.min.js beside this page; the pictures below show the attractor from 24 angles.');
    window.quadflowPoints = function () {};
    return;
  }

  // The points file: magic, count, time between points, the box, then x, y, z as uint16.
  function decode(text) {
    var raw = atob(text), bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    var magic = 'QFPOINTS1\0';
    for (var m = 0; m < magic.length; ++m) {
      if (bytes[m] !== magic.charCodeAt(m)) throw new Error('not a points file');
    }
    var view = new DataView(bytes.buffer), count = view.getUint32(10, true);
    var low = [], high = [];
    for (var k = 0; k < 3; ++k) { low.push(view.getFloat32(18 + 4 * k, true)); high.push(view.getFloat32(30 + 4 * k, true)); }
    var units = new Uint16Array(bytes.buffer, 42, count * 3);
    var span = Math.max(high[0] - low[0], high[1] - low[1], high[2] - low[2]) || 1;
    var position = new Float32Array(count * 3), speed = new Float32Array(count);
    // Centred in a box of side 1; the flow's z points up on the screen.
    var axes = [0, 2, 1];
    for (var p = 0; p < count; ++p) {
      for (var a = 0; a < 3; ++a) {
        var c = axes[a];
        var value = low[c] + units[3 * p + c] / 65535 * (high[c] - low[c]);
        position[3 * p + a] = (value - 0.5 * (low[c] + high[c])) / span * (a === 2 ? -1 : 1);
      }
    }
    // Speed from the neighbouring points (evenly spaced in time), scaled so that the
    // fastest 2 % share the top colour.
    for (var q = 0; q < count; ++q) {
      var before = Math.max(0, q - 1), after = Math.min(count - 1, q + 1), d = 0;
      for (var b = 0; b < 3; ++b) { var e = position[3 * after + b] - position[3 * before + b]; d += e * e; }
      speed[q] = Math.sqrt(d);
    }
    var sorted = Float32Array.from(speed).sort(), top = sorted[Math.floor(0.98 * (count - 1))] || 1;
    for (var s = 0; s < count; ++s) speed[s] = Math.min(1, speed[s] / top);
    return { count: count, position: position, speed: speed };
  }

  var renderer = new THREE.WebGLRenderer({ canvas: canvas, context: gl });
  renderer.setClearColor(0x05070b, 1);
  var scene = new THREE.Scene(), camera = new THREE.PerspectiveCamera(30, 8 / 5, 0.05, 50);
  var group = new THREE.Group();
  scene.add(group);
  var state = { yaw: 0, pitch: 0.3, distance: 2.6, colour: 0, frames: 0 };
  var material = new THREE.ShaderMaterial({
    uniforms: { colour: { value: 0 }, near: { value: 1 }, far: { value: 3 }, size: { value: 1.5 } },
    vertexShader: [
      'attribute float speed;', 'uniform float colour, near, far, size;', 'varying vec3 tint;',
      // A perceptually even ramp, dark violet through teal to yellow.
      'vec3 ramp(float t) {',
      '  vec3 a = vec3(0.267, 0.005, 0.329), b = vec3(0.128, 0.567, 0.551), c = vec3(0.993, 0.906, 0.144);',
      '  return t < 0.5 ? mix(a, b, 2.0 * t) : mix(b, c, 2.0 * t - 1.0);', '}',
      'void main() {',
      '  vec4 seen = modelViewMatrix * vec4(position, 1.0);',
      '  float depth = clamp((-seen.z - near) / (far - near), 0.0, 1.0);',
      '  tint = ramp(colour < 0.5 ? 1.0 - depth : speed);',
      '  gl_Position = projectionMatrix * seen;', '  gl_PointSize = size;', '}'].join('\n'),
    // Opaque and depth-tested: the nearest point of a pixel shows, so the colour says its
    // depth (added-up translucent points turn the dense parts white).
    fragmentShader: ['varying vec3 tint;', 'void main() { gl_FragColor = vec4(tint, 1.0); }'].join('\n'),
    transparent: false, depthTest: true, depthWrite: true
  });
  var pending = false;
  function draw() {
    pending = false;
    var width = canvas.clientWidth || 960, height = canvas.clientHeight || 600;
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setSize(width, height, false);
    camera.aspect = width / height;
    camera.position.set(0, 0, state.distance);
    camera.updateProjectionMatrix();
    group.rotation.set(state.pitch, state.yaw, 0, 'XYZ');
    material.uniforms.colour.value = state.colour;
    material.uniforms.near.value = state.distance - 0.8;
    material.uniforms.far.value = state.distance + 0.8;
    renderer.render(scene, camera);
    state.frames += 1;
    box.setAttribute('data-frames', String(state.frames));
  }
  function redraw() {
    if (!pending) { pending = true; requestAnimationFrame(draw); }
  }

  window.quadflowPoints = function (text) {
    var points;
    try { points = decode(text); } catch (e) { fail('The points of this flow could not be read: ' + e.message); return; }
    if (points.count === 0) {
      box.setAttribute('data-points', '0');
      fail('The trajectory left every bound before its drawing began: there are no points to turn.');
      return;
    }
    var geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(points.position, 3));
    geometry.setAttribute('speed', new THREE.BufferAttribute(points.speed, 1));
    group.add(new THREE.Points(geometry, material));
    box.setAttribute('data-points', String(points.count));
    box.setAttribute('data-state', 'drawn');
    redraw();
  };

  var last = null;
  canvas.addEventListener('pointerdown', function (e) {
    last = [e.clientX, e.clientY];
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', function (e) {
    if (!last) return;
    state.yaw += (e.clientX - last[0]) * 0.01;
    state.pitch = Math.max(-1.5, Math.min(1.5, state.pitch + (e.clientY - last[1]) * 0.01));
    last = [e.clientX, e.clientY];
    redraw();
  });
  function release() { last = null; }
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);
  canvas.addEventListener('wheel', function (e) {
    e.preventDefault();
    state.distance = Math.max(0.8, Math.min(10, state.distance * Math.exp(e.deltaY * 0.001)));
    redraw();
  }, { passive: false });
  Array.prototype.forEach.call(buttons, function (button) {
    button.addEventListener('click', function () {
      state.colour = button.getAttribute('data-colour') === 'speed' ? 1 : 0;
      Array.prototype.forEach.call(buttons, function (b) { b.setAttribute('aria-pressed', String(b === button)); });
      redraw();
    });
  });
  window.addEventListener('resize', redraw);
})();
)js";
}

}  // namespace gallery
