// The gallery library: escaping, the commands shown, the order, the cache and the site
// as built on a real disk (short integrations, or a stand-in spectrum where the figures
// do not matter).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gallery/builder.h"
#include "gallery/html.h"
#include "gallery/picture_cache.h"
#include "gallery/site.h"
#include "platform/files.h"
#include "support/program.h"
#include "support/test_support.h"

namespace {

using test_support::file_text;

// Element i of a code is (byte - 77) / 10, so "M" is 0, "W" (87) is 1 and "C" (67) is -1. Here
// only bytes 8, 12, 16, 21 and 24 differ from "M", which gives five terms. Tests that change one
// byte rely on the rest keeping these values.
const std::string case_b = "QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM";

// Takes the code by value, so the caller's string keeps its bytes. The index must lie inside the
// code. The byte is unsigned so that values such as 0x8D can be passed as they are.
std::string with_byte(std::string code, std::size_t at, unsigned char byte) {
  code[at] = static_cast<char>(byte);
  return code;
}

// Text that already looks escaped is escaped again: "&lt;" becomes "&amp;lt;". Bytes above 127 are
// read as code points of the same number and come out as two UTF-8 bytes, while control bytes and
// 0x7F turn into U+FFFD. The explicit lengths keep a NUL inside the string, and the split literal
// stops "b" from being read as a third hex digit of \x7F.
TEST(Html, EscapesEveryByteThatCouldEndTextOrAnAttribute) {
  static const struct {
    std::string text, escaped;
  } cases[] = {
      {"plain y^2 + 0.5*x", "plain y^2 + 0.5*x"},
      {"<script>", "&lt;script&gt;"},
      {"a & b", "a &amp; b"},
      {"\"double\" 'single'", "&quot;double&quot; &#39;single&#39;"},
      {"back\\slash", "back\\slash"},
      {"&lt;", "&amp;lt;"},
      {std::string("\x8D\xFF", 2), "\xC2\x8D\xC3\xBF"},  // as U+008D, U+00FF
      {std::string("a\x01\x7F" "b", 4), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {std::string("nul\0", 4), "nul\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(gallery::escape_html(c.text), c.escaped) << c.text;
}

TEST(Site, CommandsReproduceTheFlowInAShell) {
  gallery::SiteFlow a = gallery::builtin_flows()[0];
  static const struct {
    const char* label;
    gallery::SiteFlow flow;
    std::string run;
  } cases[] = {
      {"built-in case A, which starts from (0, 5, 0)", a, "quadflow A"},
      {"plain code", gallery::code_flow(case_b, "catalogue"), "quadflow " + case_b},
      {"quote and backslash", gallery::code_flow("Q'MMMMMMWMMMWMMMCMMMMWMMCMMMM\\\"", "catalogue"),
       "quadflow 'Q'\\''MMMMMMWMMMWMMMCMMMMWMMCMMMM\\\"'"},
      {"shell marks", gallery::code_flow("Q$MMMMMMWMMMWMMMCMMMMWMMCMMM;`*", "catalogue"),
       "quadflow 'Q$MMMMMMWMMMWMMMCMMMMWMMCMMM;`*'"},
      {"byte above 127", gallery::code_flow(with_byte(case_b, 1, 0x8D), "catalogue"),
       "quadflow $'Q\\x8DMMMMMMWMMMWMMMCMMMMWMMCMMMMMM'"},
      {"byte above 127 and a quote", gallery::code_flow(with_byte("Q'MMMMMMWMMMWMMMCMMMMWMMCMMMMMM", 2, 0x8D), "catalogue"),
       "quadflow $'Q\\'\\x8DMMMMMWMMMWMMMCMMMMWMMCMMMMMM'"},
      {"leading dash", gallery::code_flow("-MMMMMMMWMMMWMMMCMMMMWMMCMMMMMM", "catalogue"),
       "quadflow -- -MMMMMMMWMMMWMMMCMMMMWMMCMMMMMM"},
      // No shell word carries a zero byte (bash ends $'...' at \x00): the equations.
      {"zero byte", gallery::code_flow(with_byte(case_b, 1, 0), "catalogue"),
       "quadflow --flow 'dx = -7.7 + y*z; dy = x - y; dz = 1 - x*y'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gallery::run_command(c.flow), c.run) << c.label;
    EXPECT_EQ(gallery::explore_command(c.flow), "quadflow explore " + c.run.substr(9)) << c.label;
  }
  EXPECT_EQ(a.start.y, 5);
  EXPECT_EQ(gallery::code_flow(a.code, "").start.y, gallery::builtin_flows()[1].start.y);
}

// A constant counts as a term: case A has y, -x, y*z, 1 and -y^2, which makes 5, and y*z and y^2
// are the 2 quadratic ones.
TEST(Site, BuiltInCasesAndTheirTermCounts) {
  const auto flows = gallery::builtin_flows();
  ASSERT_EQ(flows.size(), 19u);
  EXPECT_EQ(flows[0].name, "A");
  EXPECT_EQ(flows[18].name, "S");
  EXPECT_EQ(flows[0].equations, "dx = y; dy = -x + y*z; dz = 1 - y^2");
  EXPECT_EQ(flows[0].terms, 5);
  EXPECT_EQ(flows[0].quadratic, 2);
  EXPECT_EQ(gallery::flow_title(flows[0]), "Case A");
  EXPECT_EQ(gallery::visible_code(with_byte(case_b, 3, 0x7F)), "QMM\\x7FMMMMWMMMWMMMCMMMMWMMCMMMMMM");
}

// After the built-in cases, fewer terms come first, then fewer quadratic terms, then the larger
// first exponent. So the flow with 0.3 precedes the one with 0.1 although both have 6 terms, 2 of
// them quadratic. Equal codes collapse into one entry, and a named case wins over the same code
// without a name.
TEST(Site, GalleryOrderPutsTheCasesFirstThenTheSimplest) {
  auto with = [](const std::string& code, double l1) {
    gallery::SiteFlow f = gallery::code_flow(code, "catalogue");
    // The figures are optional, so they must be given a value before an exponent can be set
    // through them.
    f.figures = gallery::Figures{};
    f.figures->exponents[0] = l1;
    return f;
  };
  const auto cases = gallery::builtin_flows();
  std::vector<gallery::SiteFlow> flows = {
      with("QMMMMMMMWMMMWMMMCMMMMWMMCMMMMWW", 0.1),  // 7 terms, 3 quadratic
      cases[3],
      with("QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMW", 0.1),  // 6 terms, 3 quadratic
      with("QMMMMMMMVMMMWMMMCMMMMWMMCMMMMMM", 0.1),  // 5 terms, 2 quadratic
      with("QMMMMMMMWMMMWMMMCMMMMWMMCMMMMWM", 0.1),  // 6 terms, 2 quadratic
      with("QMMMMMMMWMMMWMMMCMMMMWMMCMWMMMM", 0.3),  // 6 terms, 2 quadratic, larger exponent
      cases[1],
      with("QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM", 0.1),  // case B found again: shown once, as B
      with("QMMMMMMMVMMMWMMMCMMMMWMMCMMMMMM", 0.1),  // given twice
  };
  std::vector<std::string> order;
  // Characters 25 to 30 are enough to tell the unnamed flows apart. A second, unnamed copy of case
  // B would show up as an extra "MMMMMM".
  for (const auto& f : gallery::gallery_order(flows)) order.push_back(f.name.empty() ? f.code.substr(25) : f.name);
  EXPECT_EQ(order, (std::vector<std::string>{"D", "B", "MMMMMM", "MWMMMM", "MMMMWM", "MMMMMW", "MMMMWW"}));
}

// A found flow of a case's class (as the caller names the classes) is shown as the case,
// its code listed with it; a found flow of no case's class stays, titled by its equations.
TEST(Site, AFoundFlowOfACasesClassIsShownAsTheCase) {
  auto cases = gallery::builtin_flows();
  gallery::SiteFlow b = cases[1];
  b.flow_class = "class of B";
  gallery::SiteFlow image = gallery::code_flow("QCMMMMMMCMMMMMMMCMMCMMMMWMMMMMM", "catalogue");
  image.flow_class = b.flow_class;
  gallery::SiteFlow other = gallery::code_flow("QMMMMMMMVMMMWMMMCMMMMWMMCMMMMMM", "catalogue");
  other.flow_class = "another class";
  const auto ordered = gallery::gallery_order({image, b, other, image});
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].name, "B");
  EXPECT_EQ(ordered[0].also_found, std::vector<std::string>{image.code});
  EXPECT_EQ(gallery::flow_title(ordered[1]), other.equations);

  const auto placed = gallery::place_flows(ordered, {});
  const std::string index = gallery::index_html(placed);
  const std::string page = gallery::flow_html(placed, 0);
  for (const std::string& text : {index, page}) {
    EXPECT_NE(text.find("Also found by the search as <code>QCMMMMMMCMMMMMMMCMMCMMMMWMMMMMM</code>"), std::string::npos);
  }
  // The found flow's card: its equations as the title, once, and its code.
  const std::string equations = gallery::escape_html(other.equations);
  const std::size_t card = index.find("data-order=\"1\"");
  ASSERT_NE(card, std::string::npos);
  const std::string card_text = index.substr(index.find("<div class=\"body\">", card));
  EXPECT_NE(card_text.find(">" + equations + "</a>"), std::string::npos);
  const std::string body = card_text.substr(0, card_text.find("</article>"));
  const std::size_t first = body.find(equations);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(body.find(equations, first + 1), std::string::npos) << "the equations twice on the card";
}

std::string from_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  int bits = 0, held = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;
    held = held << 6 | v;
    bits += 6;
    if (bits >= 8) out += static_cast<char>((held >> (bits -= 8)) & 0xFF);
  }
  return out;
}

template <typename T>
T read_at(const std::string& bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// The 3D view's points read back from the script the page loads: the header, and every
// point within half a step of 1/65535 of the box from what was written, the corners
// exact; an odd byte count to show the base64 padding.
TEST(Site, PointsFileReadsBack) {
  const std::vector<std::array<float, 3>> points = {{-1.5f, 0, 2}, {3, -4, 2.25f}, {0.1f, 0.2f, 2.5f}, {1, 1, 2}};
  for (std::size_t count : {std::size_t{1}, points.size()}) {
    const std::vector<std::array<float, 3>> given(points.begin(), points.begin() + count);
    const std::string script = gallery::points_script(gallery::points_file_bytes(given, 0.007));
    const std::string head = std::string(gallery::points_callback) + "(\"";
    ASSERT_EQ(script.substr(0, head.size()), head);
    ASSERT_EQ(script.substr(script.size() - 4), "\");\n");
    const std::string bytes = from_base64(script.substr(head.size(), script.size() - head.size() - 4));
    ASSERT_EQ(bytes.size(), 42 + 6 * count);
    EXPECT_EQ(bytes.substr(0, 10), std::string("QFPOINTS1\0", 10));
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 10), count);
    EXPECT_FLOAT_EQ(read_at<float>(bytes, 14), 0.007f);
    for (std::size_t i = 0; i < count; ++i) {
      for (int a = 0; a < 3; ++a) {
        const float low = read_at<float>(bytes, 18 + 4 * a), high = read_at<float>(bytes, 30 + 4 * a);
        const double unit = read_at<std::uint16_t>(bytes, 42 + 6 * i + 2 * a) / 65535.0;
        EXPECT_NEAR(low + unit * (high - low), given[i][a], (high - low) / 65535.0 / 2 + 1e-7) << i << " " << a;
      }
    }
  }
}

// The doubles are compared for exact equality, so the entry's text must keep their full precision.
// -1.0 / 3 has no short decimal form, and 1e-300 would be lost in fixed notation.
TEST(Cache, SpectrumEntriesReadBackExactlyAndOnlyForTheirKey) {
  gallery::Figures f;
  f.exponents = {0.123456789012345, 1e-300, -1.0 / 3};
  f.standard_errors = {1e-5, 2e-5, 3e-5};
  f.sum = -0.2;
  f.mean_divergence = -0.2000001;
  f.kaplan_yorke = 2.0123;
  f.verdict = "chaotic";
  f.method = "Averaged over t = 10";
  const flow::LyapunovSettings settings;
  const std::string key = gallery::spectrum_key(case_b, {0.05L, 0.05L, 0.05L}, settings, "80-bit");
  const std::string entry = gallery::spectrum_entry(key, f);
  const auto back = gallery::read_spectrum_entry(key, entry);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->exponents, f.exponents);
  EXPECT_EQ(back->standard_errors, f.standard_errors);
  EXPECT_EQ(back->mean_divergence, f.mean_divergence);
  EXPECT_EQ(back->kaplan_yorke, f.kaplan_yorke);
  EXPECT_EQ(back->verdict, f.verdict);
  EXPECT_EQ(back->method, f.method);

  flow::LyapunovSettings longer = settings;
  longer.time *= 2;
  // The first four rows offer an intact entry under a key that differs in one part; the last two
  // keep the key and spoil the text. In the damaged row, 11 is the length of "end-of-key\n", so
  // the substring starts at the first line after the marker. That line is dropped and "x1p-3"
  // takes its place.
  static const struct {
    const char* label;
    std::string key, text;
  } refused[] = {
      {"another code", gallery::spectrum_key(with_byte(case_b, 5, 'N'), {0.05L, 0.05L, 0.05L}, settings, "80-bit"), entry},
      {"another start", gallery::spectrum_key(case_b, {0, 5, 0}, settings, "80-bit"), entry},
      {"other settings", gallery::spectrum_key(case_b, {0.05L, 0.05L, 0.05L}, longer, "80-bit"), entry},
      {"another method", gallery::spectrum_key(case_b, {0.05L, 0.05L, 0.05L}, settings, "double"), entry},
      {"cut short", key, entry.substr(0, entry.size() - 30)},
      {"a number damaged", key, key + "end-of-key\nx1p-3\n" + entry.substr(key.size() + 11 + entry.substr(key.size() + 11).find('\n') + 1)},
  };
  for (const auto& r : refused) EXPECT_FALSE(gallery::read_spectrum_entry(r.key, r.text)) << r.label;
  EXPECT_NE(gallery::key_hash(key), gallery::key_hash(refused[0].key));
}

// A stand-in for the spectrum where only the plumbing matters: quick, and it counts calls.
struct Fixture : ::testing::Test {
  test_support::TempDir dir;
  std::unique_ptr<platform::FileSystem> disk = platform::make_disk_file_system();
  // Atomic, so that the count stays right even if spectra are computed on several threads at once.
  std::atomic<int> spectra{0};
  gallery::BuildSettings settings;

  Fixture() {
    settings.pictures.steps = {2000, 12000};
    settings.spectrum_method = "stand-in";
    // The function captures this fixture to reach the counter, so a copy of the settings must not
    // be used after the fixture is gone.
    settings.spectrum_function = [this](const flow::CoefficientTable& a, flow::Point, const flow::LyapunovSettings&,
                                        const flow::LyapunovProgress& progress) {
      spectra.fetch_add(1);
      // The progress callback may be empty, and calling an empty std::function throws.
      if (progress) progress(0.5);
      flow::LyapunovResult r;
      // Case A has no constant in dx/dt and gets 0. The other flow has "<" (60) in byte 1, so a[1]
      // is -1.7 and its first exponent -0.17.
      r.exponents = {a[1] / 10, 0, -1};  // the constant of dx/dt: differs between the flows
      r.kaplan_yorke = 2.5L;
      return r;
    };
  }

  // The second code carries four characters that HTML must escape, one of them a quote that the
  // shell must escape too. Gallery order keeps case A first, so the tests can take placed[0] as
  // case A and placed[1] as this flow.
  std::vector<gallery::SiteFlow> flows() const {
    return {gallery::builtin_flows()[0], gallery::code_flow("Q<MMMMMMWMMMWMMMCMMMMWMMCMMM'\"&", "catalogue")};
  }

  // Builds with the settings as they stand at the call, so a test can change them between builds
  // of the same directory. ASSERT macros cannot be used in a function that returns a value; a
  // failed build is recorded with ADD_FAILURE and yields a default report.
  gallery::BuildReport build(const std::vector<gallery::SiteFlow>& what) {
    auto built = gallery::build_gallery(what, dir.path(), settings, *disk);
    if (auto* err = std::get_if<platform::Error>(&built)) {
      ADD_FAILURE() << platform::error_report(*err);
      return {};
    }
    return std::get<gallery::BuildReport>(built);
  }
};

TEST_F(Fixture, SiteHoldsEveryPageAndPictureWithTextEscaped) {
  std::vector<double> fractions;
  auto built = gallery::build_gallery(flows(), dir.path(), settings, *disk,
                                      [&](const gallery::BuildProgress& p) { fractions.push_back(p.fraction); });
  ASSERT_TRUE(std::holds_alternative<gallery::BuildReport>(built));
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

  const auto placed = gallery::place_flows(gallery::gallery_order(flows()), settings.pictures);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].page, "case-A.html");
  for (const auto& p : placed) {
    for (int k = 0; k < 24; ++k) {
      const std::string name = (k < 10 ? "/0" : "/") + std::to_string(k) + ".png";
      EXPECT_EQ(file_text(dir / (p.pictures + name)).substr(1, 3), "PNG") << p.page << name;
    }
    EXPECT_EQ(file_text(dir / (p.pictures + "/turntable.gif")).substr(0, 6), "GIF89a") << p.page;
    EXPECT_TRUE(std::filesystem::exists(dir / p.page)) << p.page;
  }
  const std::string index = file_text(dir / "index.html");
  const std::string page = file_text(dir / placed[1].page);
  for (const std::string& text : {index, page}) {
    EXPECT_NE(text.find("Q&lt;MMMMMMWMMMWMMMCMMMMWMMCMMM&#39;&quot;&amp;"), std::string::npos);
    EXPECT_EQ(text.find("Q<M"), std::string::npos);
    EXPECT_EQ(text.find("http"), std::string::npos) << "everything must work offline";
  }
  EXPECT_NE(page.find("quadflow &#39;Q&lt;MMMMMMWMMMWMMMCMMMMWMMCMMM&#39;\\&#39;&#39;&quot;&amp;&#39;"), std::string::npos);
  EXPECT_NE(file_text(dir / "case-A.html").find("quadflow A\n"), std::string::npos);
  EXPECT_NE(index.find("data-lyap=\"-0.17\""), std::string::npos);  // the stand-in's ('<' - 77) / 100
  EXPECT_FALSE(file_text(dir / gallery::style_file).empty());
  EXPECT_FALSE(file_text(dir / gallery::script_file).empty());
  EXPECT_FALSE(file_text(dir / gallery::viewer_file).empty());
  EXPECT_EQ(file_text(dir / gallery::three_file), file_text(settings.three_script)) << "three.js is copied whole";
  for (const auto& p : placed) {
    // The card's still: a density PNG of its own size, shown on the index; the page loads
    // the three scripts and the points.
    const std::string card = file_text(dir / (p.pictures + "/" + gallery::card_file));
    ASSERT_GT(card.size(), 24u) << p.page;
    EXPECT_EQ(card.substr(1, 3), "PNG") << p.page;
    EXPECT_EQ(static_cast<unsigned char>(card[18]) * 256 + static_cast<unsigned char>(card[19]), settings.pictures.card_width);
    EXPECT_EQ(static_cast<unsigned char>(card[22]) * 256 + static_cast<unsigned char>(card[23]), settings.pictures.card_height);
    EXPECT_NE(index.find("src=\"" + p.pictures + "/card.png\""), std::string::npos) << p.page;
    const std::string own = file_text(dir / p.page);
    for (const std::string& script : {std::string(gallery::three_file), std::string(gallery::viewer_file), p.pictures + "/points.js"}) {
      EXPECT_NE(own.find("<script src=\"" + script + "\"></script>"), std::string::npos) << p.page << " " << script;
    }
    const std::string points = file_text(dir / (p.pictures + "/" + gallery::points_file));
    const std::string bytes = from_base64(points.substr(std::string(gallery::points_callback).size() + 2));
    // 9999 drawn points (after 2002 to 12000 steps), every one kept (fewer than 250000); the stand-in flow leaves its
    // bounds at once (no points), case A does not.
    ASSERT_GE(bytes.size(), 42u);
    const std::uint32_t count = read_at<std::uint32_t>(bytes, 10);
    EXPECT_EQ(bytes.size(), 42 + 6 * count) << p.page;
    if (p.flow.name == "A") EXPECT_EQ(count, 9999u);
    else EXPECT_LT(count, 9999u) << p.page;
  }
}

// Each build works on what the one before left on disk, so the steps cannot be reordered. The
// picture counts are per flow, not per file: 2 stands for two sets, each with its 24 pictures and
// a turntable.
TEST_F(Fixture, SecondBuildReusesEverythingAndRewritesThePages) {
  const auto first = build(flows());
  EXPECT_EQ(first.pictures_made, 2);
  EXPECT_EQ(first.spectra_made, 2);
  EXPECT_EQ(spectra.load(), 2);
  std::filesystem::remove(dir / "index.html");
  std::filesystem::remove(dir / "case-A.html");

  const auto second = build(flows());
  EXPECT_EQ(second.pictures_made, 0);
  EXPECT_EQ(second.pictures_reused, 2);
  EXPECT_EQ(second.spectra_reused, 2);
  EXPECT_EQ(spectra.load(), 2) << "no spectrum computed again";
  EXPECT_TRUE(std::filesystem::exists(dir / "index.html"));
  EXPECT_TRUE(std::filesystem::exists(dir / "case-A.html"));

  // A damaged entry is made again; the others stay.
  const auto placed = gallery::place_flows(gallery::gallery_order(flows()), settings.pictures);
  // One lost picture is enough to have the whole set of that flow made again, which counts as 1.
  std::filesystem::remove(dir / (placed[1].pictures + "/07.png"));
  const auto third = build(flows());
  EXPECT_EQ(third.pictures_made, 1);
  EXPECT_EQ(third.pictures_reused, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / (placed[1].pictures + "/07.png")));

  // Other picture settings make new pictures, and the old ones go; the spectra stay.
  settings.pictures.steps.total += 1000;
  const auto fourth = build(flows());
  EXPECT_EQ(fourth.pictures_made, 2);
  EXPECT_EQ(fourth.spectra_reused, 2);
  // The two stale entries are the picture sets made with the old step count. The spectra do not
  // depend on the picture settings and are reused.
  EXPECT_EQ(fourth.stale_removed, 2);
  EXPECT_EQ(test_support::TempDir::list(dir / "pictures").size(), 2u);

  // A flow no longer shown loses its entries.
  const auto fifth = build({flows()[0]});
  EXPECT_EQ(fifth.flows, 1);
  // The dropped flow loses two entries, its picture set and its spectrum.
  EXPECT_EQ(fifth.stale_removed, 2);
  EXPECT_EQ(test_support::TempDir::list(dir / "spectra").size(), 1u);
}

TEST_F(Fixture, FiguresAndEquilibriaGivenOrComputedAppearOnThePages) {
  auto given = flows();
  // The figures agree with each other: the exponents add up to 0.25 + 0 - 1.25 = -1, and the
  // Kaplan-Yorke dimension is 2 + 0.25 / 1.25 = 2.2.
  given[1].figures = gallery::Figures{{0.25, 0, -1.25}, {0.001, 0.001, 0.001}, -1, -1, 2.2, "chaotic", "from the catalogue"};
  // Gives the same point for any flow, so both pages must show it. Its eigenvalues are 0.5 and the
  // pair -0.25 + 2i and -0.25 - 2i, as (real, imaginary).
  settings.equilibria = [](const flow::CoefficientTable&) {
    gallery::Equilibria e;
    e.points.push_back({{1, -2, 0.5}, {{{0.5, 0}, {-0.25, 2}, {-0.25, -2}}}, "saddle-focus", 1});
    return e;
  };
  const auto report = build(given);
  EXPECT_EQ(report.spectra_made, 1) << "the catalogue's figures are used as they are";
  const auto placed = gallery::place_flows(gallery::gallery_order(given), settings.pictures);
  const std::string page = file_text(dir / placed[1].page);
  EXPECT_NE(page.find("from the catalogue"), std::string::npos);
  EXPECT_NE(page.find("0.2500"), std::string::npos);
  EXPECT_NE(page.find("(1.0000, -2.0000, 0.5000)"), std::string::npos);
  // The sign of the imaginary part is printed as an operator in front of its absolute value, while
  // the real part keeps its plain hyphen.
  EXPECT_NE(page.find("-0.2500 &minus; 2.0000i"), std::string::npos);
  EXPECT_NE(page.find("saddle-focus"), std::string::npos);
  EXPECT_NE(file_text(dir / "case-A.html").find("saddle-focus"), std::string::npos);
}

// The cache deletes only what it made, never through a symbolic link, writes through
// none, and checks an entry before it reuses it. The build deleted any name under
// pictures/ and spectra/ that began with 16 hex digits, with everything in it and
// through links; a link planted in the cache led its writes out of the site; a damaged
// picture was reused.
TEST_F(Fixture, TheCacheTouchesOnlyItsOwnEntriesAndRemakesChangedOnes) {
  namespace fs = std::filesystem;
  test_support::TempDir outside;
  { std::ofstream(outside / "precious.png") << "not the gallery's"; }
  fs::create_directories(outside / "folder");
  { std::ofstream(outside / "folder/00.png") << "not the gallery's either"; }
  const auto first = build(flows());
  ASSERT_EQ(first.pictures_made, 2);
  const auto placed = gallery::place_flows(gallery::gallery_order(flows()), settings.pictures);
  // Names that are not exactly an entry's, an entry of the pattern holding a file of
  // someone else's, and links of entry names to what lies outside.
  fs::create_directories(dir / "pictures/0123456789abcdef.mine");
  fs::create_directories(dir / "pictures/0123456789abcdef");
  { std::ofstream(dir / "pictures/0123456789abcdef/00.png") << "old picture"; }
  { std::ofstream(dir / "pictures/0123456789abcdef/notes.txt") << "a person's notes"; }
  { std::ofstream(dir / "spectra/0123456789abcdef.txt.bak") << "a copy"; }
  fs::create_directory_symlink(outside / "folder", dir / "pictures/aaaaaaaaaaaaaaaa");
  fs::create_symlink(outside / "precious.png", dir / "spectra/bbbbbbbbbbbbbbbb.txt");
  // Entry 0: one picture changed (same size), one made a link to a file outside;
  // entry 1: its folder made a link to a folder outside; the spectrum of case A changed.
  const std::string picture = dir / (placed[0].pictures + "/07.png");
  std::string bytes = file_text(picture);
  bytes[bytes.size() / 2] ^= 1;
  { std::ofstream(picture, std::ios::binary) << bytes; }
  fs::remove(dir / (placed[0].pictures + "/05.png"));
  fs::create_symlink(outside / "precious.png", dir / (placed[0].pictures + "/05.png"));
  fs::remove_all(dir / placed[1].pictures);
  fs::create_directory_symlink(outside / "folder", dir / placed[1].pictures);
  for (const auto& name : test_support::TempDir::list(dir / "spectra")) {
    if (name.size() != 20) continue;
    std::string text = file_text(dir / ("spectra/" + name));
    const auto at = text.find("end-of-key\n") + 11;
    text[at + 2] = text[at + 2] == '1' ? '2' : '1';
    std::ofstream(dir / ("spectra/" + name), std::ios::binary) << text;
    break;
  }
  const int spectra_before = spectra.load();
  const auto second = build(flows());
  EXPECT_EQ(second.pictures_made, 2) << "the changed entry and the linked one are made again";
  EXPECT_EQ(second.pictures_reused, 0);
  EXPECT_EQ(spectra.load(), spectra_before + 1) << "the changed spectrum is computed again";
  EXPECT_EQ(second.stale_removed, 0);
  // Outside the site nothing changed, and the entries are the cache's own again.
  EXPECT_EQ(file_text(outside / "precious.png"), "not the gallery's");
  EXPECT_EQ(test_support::TempDir::list(outside / "folder"), std::vector<std::string>{"00.png"});
  EXPECT_EQ(file_text(outside / "folder/00.png"), "not the gallery's either");
  EXPECT_FALSE(fs::is_symlink(dir / (placed[0].pictures + "/05.png")));
  EXPECT_FALSE(fs::is_symlink(dir / placed[1].pictures));
  EXPECT_EQ(file_text(dir / (placed[1].pictures + "/00.png")).substr(1, 3), "PNG");
  // Only the cache's own files of the stale entry went; the rest stays where it was.
  EXPECT_TRUE(fs::exists(dir / "pictures/0123456789abcdef.mine"));
  EXPECT_EQ(test_support::TempDir::list(dir / "pictures/0123456789abcdef"), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(fs::exists(dir / "spectra/0123456789abcdef.txt.bak"));
  EXPECT_TRUE(fs::is_symlink(dir / "pictures/aaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(fs::is_symlink(dir / "spectra/bbbbbbbbbbbbbbbb.txt"));
  // A third build reuses everything it made.
  const auto third = build(flows());
  EXPECT_EQ(third.pictures_reused, 2);
  EXPECT_EQ(third.spectra_reused, 2);
  // The folder of the spectra made a link to a folder of someone else's: what lies there
  // is neither pruned nor written; the cache is made anew in the site.
  fs::create_directories(outside / "spectra");
  { std::ofstream(outside / "spectra/cccccccccccccccc.txt") << "someone's"; }
  fs::remove_all(dir / "spectra");
  fs::create_directory_symlink(outside / "spectra", dir / "spectra");
  const auto fourth = build(flows());
  EXPECT_EQ(fourth.spectra_reused, 0);
  EXPECT_EQ(test_support::TempDir::list(outside / "spectra"), std::vector<std::string>{"cccccccccccccccc.txt"});
  EXPECT_FALSE(fs::is_symlink(dir / "spectra"));
  EXPECT_EQ(test_support::TempDir::list(dir / "spectra").size(), 2u);
}

// The cache is read and pruned through the file system the build writes through: in
// memory, the second build finds everything the first one made.
TEST_F(Fixture, TheCacheIsReadAndPrunedThroughItsFileSystem) {
  platform::MemoryFileSystem memory;
  const auto build_in_memory = [&] {
    auto built = gallery::build_gallery(flows(), "site", settings, memory);
    if (auto* err = std::get_if<platform::Error>(&built)) ADD_FAILURE() << platform::error_report(*err);
    return std::get<gallery::BuildReport>(built);
  };
  const auto first = build_in_memory();
  EXPECT_EQ(first.pictures_made, 2);
  const auto second = build_in_memory();
  EXPECT_EQ(second.pictures_reused, 2);
  EXPECT_EQ(second.spectra_reused, 2);
  EXPECT_EQ(spectra.load(), 2) << "no spectrum computed again";
  const auto placed = gallery::place_flows(gallery::gallery_order(flows()), settings.pictures);
  ASSERT_FALSE(memory.remove_all("site/" + placed[1].pictures + "/turntable.gif", "test"));
  EXPECT_EQ(build_in_memory().pictures_made, 1);

  settings.pictures.steps.total += 1000;
  const auto changed = build_in_memory();
  EXPECT_EQ(changed.pictures_made, 2);
  EXPECT_EQ(changed.stale_removed, 2);
  EXPECT_EQ(memory.list_directory("site/pictures").size(), 2u);
  for (const auto& p : placed) EXPECT_FALSE(memory.is_file("site/" + p.pictures + "/key.txt")) << p.page;
  EXPECT_TRUE(test_support::TempDir::list(dir.path()).empty()) << "nothing on the disk";
}

TEST_F(Fixture, WriteFailuresAreReportedWithThePath) {
  // Used in place of the fixture's disk. Its opens fail with ENOSPC, which has to arrive as the
  // platform's own disk_full number.
  platform::MemoryFileSystem full;
  full.fail_opens_with(ENOSPC);
  auto built = gallery::build_gallery(flows(), dir.path(), settings, full);
  ASSERT_TRUE(std::holds_alternative<platform::Error>(built));
  const auto& err = std::get<platform::Error>(built);
  EXPECT_EQ(err.number, platform::disk_full);
  EXPECT_NE(err.where.find(dir.path()), std::string::npos) << err.where;
}

}  // namespace
