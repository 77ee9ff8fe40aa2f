// quadflow gallery as a process: its help, its usage errors, and a whole build of the 19
// cases (with a short spectrum) made once and then reused.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "catalogue/catalogue.h"
#include "search/flow_code.h"
#include "support/program.h"
#include "support/terminal.h"
#include "support/test_support.h"

namespace {

using test_support::run_program;

// Every bad command line must end with status 2; a run that starts well and then fails ends with
// 1, as the later tests check.
TEST(GalleryCommand, HelpAndUsageErrors) {
  test_support::TempDir dir;
  const auto help = run_program({{"gallery", "--help"}}, dir.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: quadflow gallery [--db FILE] [--flow EQUATIONS] [--out DIR]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("default: gallery"), std::string::npos) << help.out;

  const auto listed = run_program({{"--help"}}, dir.path());
  EXPECT_NE(listed.out.find("  gallery "), std::string::npos) << "quadflow --help lists it";

  // Each message is looked for as a substring of standard error, so a row may give only part of
  // the line: for --time=0 it is enough that the text names the time. A missing value and an empty
  // one (--out and --out=) must give the same message.
  static const struct {
    std::vector<std::string> args;
    const char* message;
  } errors[] = {
      {{"gallery", "--bogus"}, "unknown option '--bogus'"},
      {{"gallery", "A"}, "unexpected word 'A'"},
      {{"gallery", "--out"}, "option '--out' needs a value"},
      {{"gallery", "--out="}, "option '--out' needs a value"},
      {{"gallery", "--time", "soon"}, "option '--time' needs a number, not 'soon'"},
      {{"gallery", "--time=0"}, "time"},
  };
  for (const auto& e : errors) {
    const auto end = run_program({e.args}, dir.path());
    EXPECT_EQ(end.exit_code, 2) << e.message;
    EXPECT_NE(end.err.find(e.message), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("try 'quadflow gallery --help'"), std::string::npos) << end.err;
  }
  EXPECT_TRUE(test_support::TempDir::list(dir.path()).empty()) << "nothing written";
}

TEST(GalleryCommand, BuildsTheCasesOnceAndThenReusesThem) {
  test_support::TempDir dir;
  test_support::ProgramStart start{{"gallery", "--time", "200", "--transient", "20"}};
  // Without --out the pages go to a folder named gallery under the working directory, so the
  // program has to start inside the temporary one for the checks below to find them.
  start.cwd = dir.path();
  const auto first = run_program(start, dir.path());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "") << "no progress bar when standard error is not a terminal";
  EXPECT_NE(first.out.find("gallery/index.html: 19 flows; pictures of 19 made, 0 reused; spectra of 19 computed"),
            std::string::npos)
      << first.out;
  // A to S is 19 letters, one page for each flow counted in the summary line.
  for (char c = 'A'; c <= 'S'; ++c) {
    EXPECT_TRUE(std::filesystem::exists(dir / ("gallery/case-" + std::string(1, c) + ".html"))) << c;
  }
  const std::string index = test_support::file_text(dir / "gallery/index.html");
  EXPECT_NE(index.find("QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM"), std::string::npos);

  // This spells out in full the folder that the first run reached by default. The times in args
  // stay as they were, so nothing calls for new pictures or spectra, and reuse must not hang on
  // how the folder is written.
  start.args.push_back("--out=" + dir.path() + "/gallery");
  const auto second = run_program(start, dir.path());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("pictures of 0 made, 19 reused; spectra of 0 computed, 19 reused"), std::string::npos)
      << second.out;
  // An index put together from reused parts has to match the freshly built one byte for byte.
  EXPECT_EQ(test_support::file_text(dir / "gallery/index.html"), index);

  // Its line into a full device: status 1 and the reason (status 0 and no word before).
  if (::access("/dev/full", W_OK) == 0) {
    // Only standard output goes to the full device. The gallery folder can still be written, so
    // the failure comes from the summary line alone.
    start.out_path = "/dev/full";
    const auto full = run_program(start, dir.path());
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "quadflow: cannot write the output: No space left on device\n");
  }
}

// Three flows are stored, but one is case B in other variables, so the gallery holds 19 + 3 - 1 =
// 21.
TEST(GalleryCommand, TheCataloguesFlowsComeAfterTheCases) {
  test_support::TempDir dir;
  const std::string db = dir / "found.db";
  {
    // The enclosing braces end the life of this catalogue object before the program opens the same
    // file.
    auto opened = catalogue::Catalogue::open(db, catalogue::Catalogue::Access::read_write);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<catalogue::Catalogue>>(opened));
    auto& cat = std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
    search::BlockStore::Resumed resumed;
    ASSERT_FALSE(cat->open("gallery command test", 1, resumed));
    search::BlockResult block;
    // Has to agree with the three codes in the loop, each of which also adds one to the chaotic
    // count.
    block.classes = 3;
    // Case B with a z^2 term in dz/dt (6 terms, 3 quadratic) and with a z term (6, 2), and
    // case B in other variables, as the default search finds it.
    for (const std::string code : {"QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMW", "QMMMMMMMWMMMWMMMCMMMMWMMCMMMMWM",
                                   "QCMMMMMMCMMMMMMMCMMCMMMMWMMMMMM"}) {
      search::FoundFlow f;
      ASSERT_TRUE(search::flow_from_code(code, f.flow));
      f.confirmation.verdict = search::Verdict::chaotic;
      // The figures fit each other: the exponents sum to -1, and the Kaplan-Yorke dimension is 2 +
      // (0.2 + 0) / 1.2, about 2.167, entered as 2.16.
      f.confirmation.exponents = {0.2, 0, -1.2};
      f.confirmation.kaplan_yorke = 2.16;
      block.counts[static_cast<int>(search::Verdict::chaotic)] += 1;
      block.candidates.push_back(f);
    }
    ASSERT_FALSE(cat->record(block));
  }
  test_support::ProgramStart start{{"gallery", "--db", db, "--out", dir / "site", "--time", "100", "--transient", "10"}};
  const auto end = run_program(start, dir.path());
  ASSERT_EQ(end.exit_code, 0) << end.err;
  EXPECT_NE(end.out.find("21 flows; pictures of 21 made"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("spectra of 19 computed"), std::string::npos) << "the catalogue's figures are used as they are";
  const std::string index = test_support::file_text(dir / "site/index.html");
  // The offsets of the first occurrences stand for the order on the page. The harder flow was
  // stored before the simpler one, so a page that kept the order of storage would fail here.
  const auto s = index.find("QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM");  // case A
  const auto simpler = index.find("QMMMMMMMWMMMWMMMCMMMMWMMCMMMMWM");  // 6 terms, 2 quadratic
  const auto harder = index.find("QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMW");  // 6 terms, 3 quadratic
  // Only this offset needs its own check. npos is the largest value, so a lost simpler or case A
  // code fails the comparisons below, while a lost harder code would pass them.
  ASSERT_NE(harder, std::string::npos);
  EXPECT_LT(s, simpler);
  EXPECT_LT(simpler, harder);
  EXPECT_NE(index.find("the 19 built-in cases and 2 found by the search"), std::string::npos);
  // Case B's image is shown as case B, on its card and its page.
  const std::string found = "Also found by the search as <code>QCMMMMMMCMMMMMMMCMMCMMMMWMMMMMM</code>";
  EXPECT_NE(index.find(found), std::string::npos);
  // Lying after the heading of case B and before that of case C puts the note on case B's card.
  EXPECT_GT(index.find(found), index.find(">Case B</a>"));
  EXPECT_LT(index.find(found), index.find(">Case C</a>"));
  EXPECT_NE(test_support::file_text(dir / "site/case-B.html").find(found), std::string::npos);

  start.args = {"gallery", "--db", dir / "missing.db", "--out", dir / "other"};
  const auto missing = run_program(start, dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("quadflow gallery: "), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("missing.db"), std::string::npos) << missing.err;
  // A catalogue that cannot be opened must end the run without leaving an output folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "other")) << "nothing written";
}

TEST(GalleryCommand, AnUnwritableFolderIsAnError) {
  test_support::TempDir dir;
  // The parent of the folder is a regular file, so making it fails even for root, which permission
  // bits would not stop.
  test_support::ProgramStart start{{"gallery", "--out", dir.path() + "/file/site"}};
  { std::ofstream(dir / "file") << "not a folder"; }
  const auto end = run_program(start, dir.path());
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(end.err.find("quadflow gallery: Error"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("/file/site"), std::string::npos) << end.err;
}

TEST(GalleryCommand, ShowsAProgressBarOnATerminalAndClearsIt) {
  test_support::TempDir dir;
  const std::string out_dir = dir / "site", out_path = dir / "out.txt";
  test_support::TerminalStart start;
  start.args = {"gallery", "--out", out_dir, "--time", "100", "--transient", "10"};
  start.out_path = out_path;
  test_support::TerminalProgram program(start);
  ASSERT_TRUE(program.started());
  const test_support::TerminalEnd end = program.wait(std::chrono::minutes(10));
  // Taken after the wait, so that it holds the bar's last drawing and its wiping.
  const std::string terminal = program.shown();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << terminal;
  EXPECT_NE(terminal.find("\rgallery ["), std::string::npos) << terminal;
  const auto full = terminal.find("] 100%");
  ASSERT_NE(full, std::string::npos) << terminal;
  // Then the bar is wiped: blanks over it and the cursor back at the start of the line.
  const auto wiped = terminal.find_last_of('\r');
  EXPECT_GT(wiped, full);
  // Looks at the text between the last two carriage returns. For an ending of return, blanks,
  // return, wiped is the final return, rfind from one before it gives the earlier one, and the ten
  // characters after that must be blanks.
  EXPECT_EQ(terminal.substr(terminal.rfind('\r', wiped - 1) + 1, 10), std::string(10, ' '));
  // The summary goes to the file given as standard output, apart from the bar on the terminal.
  EXPECT_NE(test_support::file_text(out_path).find("19 flows"), std::string::npos);
}

}  // namespace
