// The gallery's flows from a search's catalogue: the chaotic and the conservative ones, with the figures
// the search confirmed; a missing or foreign file is refused with its name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue_flows.h"
#include "catalogue/catalogue.h"
#include "gallery/html.h"
#include "gallery/site.h"
#include "support/test_support.h"

namespace {

// A catalogue on disk with one block holding these flows, as a search records them.
struct Stored {
  std::string code;
  search::Verdict verdict;
  search::Start start = search::code_start();
};

void write_catalogue(const std::string& path, const std::vector<Stored>& found) {
  auto opened = catalogue::Catalogue::open(path, catalogue::Catalogue::Access::read_write);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened));
  auto& db = std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  search::BlockStore::Resumed resumed;
  ASSERT_FALSE(db->open("gallery test", 1, resumed));
  search::BlockResult block;
  block.classes = static_cast<std::int64_t>(found.size());
  for (const auto& [code, verdict, start] : found) {
    search::FoundFlow f;
    ASSERT_TRUE(search::flow_from_code(code, f.flow)) << code;
    f.start = start;
    f.confirmation.verdict = verdict;
    f.confirmation.exponents = {0.125, 0.0001, -1.125};
    f.confirmation.standard_errors = {0.001, 0.0002, 0.001};
    f.confirmation.kaplan_yorke = 2.111;
    f.confirmation.mean_divergence = -1;
    block.counts[static_cast<int>(verdict)] += 1;
    block.candidates.push_back(f);
  }
  ASSERT_FALSE(db->record(block));
}

TEST(Catalogue, ItsChaoticFlowsComeWithTheirConfirmedFigures) {
  test_support::TempDir dir;
  write_catalogue(dir / "found.db", {{"QMMMMMMMWMMMWMMMCMMMMWMMCMMMWMM", search::Verdict::chaotic},
                                     {"QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMW", search::Verdict::doubtful},
                                     {"QMMMMMMMWMMMWMMMCMMMMWMMCMMMMWM", search::Verdict::conservative}});
  const auto read = app::catalogue_flows(dir / "found.db");
  ASSERT_TRUE(std::holds_alternative<std::vector<gallery::SiteFlow>>(read)) << std::get<std::string>(read);
  const auto& flows = std::get<std::vector<gallery::SiteFlow>>(read);
  ASSERT_EQ(flows.size(), 2u) << "only the chaotic and the conservative ones";
  // The conservative flow is marked so, can be chosen by the verdict filter, and shows no
  // attractor dimension (its exponents add up to zero: the formula's 3 is not one).
  ASSERT_TRUE(flows[1].figures);
  EXPECT_EQ(flows[1].figures->verdict, "conservative");
  const std::string index = gallery::index_html({{flows[0], "a.html", "pictures/a"}, {flows[1], "b.html", "pictures/b"}});
  EXPECT_NE(index.find("<option value=\"conservative\">"), std::string::npos);
  EXPECT_NE(index.find("data-verdict=\"conservative\""), std::string::npos);
  EXPECT_NE(index.find("none: volume-preserving"), std::string::npos);
  EXPECT_NE(index.find("2.111"), std::string::npos) << "the chaotic flow's dimension";
  const gallery::SiteFlow& f = flows[0];
  EXPECT_EQ(f.code, "QMMMMMMMWMMMWMMMCMMMMWMMCMMMWMM");
  EXPECT_TRUE(f.name.empty());
  EXPECT_EQ(f.start.x, gallery::builtin_flows()[1].start.x);
  EXPECT_EQ(f.terms, 6);
  ASSERT_TRUE(f.figures);
  EXPECT_EQ(f.figures->exponents[0], 0.125);
  EXPECT_EQ(f.figures->kaplan_yorke, 2.111);
  EXPECT_EQ(f.figures->verdict, "chaotic");

  static const struct {
    const char* label;
    std::string path;
    std::string contents;  // written first unless empty
  } refused[] = {
      {"missing", dir / "missing.db", ""},
      {"not SQLite", dir / "text.db", "just some text, not a database at all, long enough to be read"},
  };
  for (const auto& r : refused) {
    if (!r.contents.empty()) std::ofstream(r.path) << r.contents;
    const auto failed = app::catalogue_flows(r.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(failed)) << r.label;
    EXPECT_NE(std::get<std::string>(failed).find(r.path), std::string::npos) << r.label << ": " << std::get<std::string>(failed);
  }
}

// A flow the search found from another octant is drawn from that start, and the commands
// the gallery offers for it carry the start; a flow found from a code's own start does not.
TEST(Catalogue, AFlowFoundFromAnotherStartIsDrawnAndOfferedFromIt) {
  test_support::TempDir dir;
  const search::Start usual = search::code_start();
  const search::Start flipped{-usual[0], usual[1], usual[2]};
  write_catalogue(dir / "found.db", {{"QMMMMMMMWMMMWMMMCMMMMWMMCMMMWMM", search::Verdict::chaotic, flipped},
                                     {"QMMMMMMMWMMMWMMMCMMMMWMMCMMMMWM", search::Verdict::chaotic, usual}});
  const auto read = app::catalogue_flows(dir / "found.db");
  ASSERT_TRUE(std::holds_alternative<std::vector<gallery::SiteFlow>>(read)) << std::get<std::string>(read);
  const auto& flows = std::get<std::vector<gallery::SiteFlow>>(read);
  ASSERT_EQ(flows.size(), 2u);
  for (const gallery::SiteFlow& f : flows) {
    const bool other = f.code == "QMMMMMMMWMMMWMMMCMMMMWMMCMMMWMM";
    SCOPED_TRACE(f.code);
    EXPECT_EQ(f.start.x, other ? flipped[0] : usual[0]);
    EXPECT_EQ(f.start.y, usual[1]);
    const std::string run = gallery::run_command(f), explore = gallery::explore_command(f);
    if (other) {
      EXPECT_EQ(run, "quadflow --start -0.050000000745058059692,0.050000000745058059692,0.050000000745058059692 "
                     "QMMMMMMMWMMMWMMMCMMMMWMMCMMMWMM");
      EXPECT_NE(explore.find(" --start -0.050000000745058059692,"), std::string::npos) << explore;
    } else {
      EXPECT_EQ(run, "quadflow QMMMMMMMWMMMWMMMCMMMMWMMCMMMMWM");
    }
  }
}

}  // namespace
