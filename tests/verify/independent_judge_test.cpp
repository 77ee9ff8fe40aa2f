// The independent judge (independent_lyapunov, built from its own source with nothing of
// the program) on flows whose nature is known: the search's verdicts are checked against
// it, so it must itself tell chaos from a step artefact, a collapse onto a plane, a limit
// cycle, a rest point and an escape, and give the built-in cases' exponents. The averaging
// time is 20000 (the script's default is 50000); the verdicts below are clear at it, and
// the whole run takes about 9 s of processor time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/test_support.h"
#include "support/virtual_display.h"

namespace {

struct JudgeRow {
  std::string verdict;
  double lambda1[2] = {};  // at the two steps
  std::string flow, start, reason;
};

struct JudgeRun {
  int status = -1;
  std::vector<JudgeRow> rows;
  std::string out;
};

// Runs the judge on `input` (its lines) with `options`; its rows in input order.
JudgeRun run_judge(const std::string& input, const std::string& options) {
  test_support::TempDir dir;
  {
    std::ofstream(dir / "flows.txt", std::ios::binary) << input;
  }
  JudgeRun run;
  run.out = test_support::shell(std::string(JUDGE_BINARY) + " " + options + " " + dir / "flows.txt" + " 2>&1; echo status=$?");
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("status=", 0) == 0) {
      run.status = std::stoi(line.substr(7));
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (cells.size() != 13) continue;  // a message, not a row
    JudgeRow row;
    row.verdict = cells[1];
    row.lambda1[0] = std::strtod(cells[2].c_str(), nullptr);
    row.lambda1[1] = std::strtod(cells[4].c_str(), nullptr);
    row.flow = cells[10];
    row.start = cells[11];
    row.reason = cells[12];
    run.rows.push_back(row);
  }
  return run;
}

// The largest exponents of the reference file (80-bit, t = 10^6 at step 0.005).
std::map<std::string, double> reference_exponents() {
  std::map<std::string, double> out;
  std::istringstream in(test_support::file_text(std::string(QUADFLOW_DATA_DIR) + "/lyapunov_reference.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    double lambda1 = 0;
    if (words >> name >> lambda1) out[name] = lambda1;
  }
  return out;
}

struct Known {
  const char* what;
  const char* line;          // the judge's input line
  std::vector<std::string> verdicts;  // any of these
  const char* reference;     // a case whose reference lambda1 both steps must match within 0.005
  double lambda1[2];         // else, when non-zero, lambda1 at the two steps within 0.01
};

const std::vector<Known>& known_flows() {
  static const std::vector<Known> flows = {
      // Chaotic at step 0.02 only: a limit cycle at 0.01 and 0.005.
      {"step artefact", "QMCMMMCMMMMMlMMMMMMCMMMMMCMMMtM", {"periodic", "quasi-periodic"}, nullptr, {0, 0}},
      // x settles at -1, where (y, z) is a harmonic oscillator: no chaos on a plane, whatever
      // the tangent vectors do next to it.
      {"collapse onto x = -1", "QMMMCMCMMMMMMMMCMMMMMMMMWWMMMWM", {"planar"}, nullptr, {0, 0}},
      // Looks periodic at step 0.02; chaotic with 0.090 at 0.01 and 0.094 at 0.005.
      {"chaotic at finer steps", "QMCMMMCMMCMMMMMMMMCoMMoMMMMMMMM", {"chaotic"}, nullptr, {0.090, 0.094}},
      {"case A from (0, 5, 0)", "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM 0 5 0", {"conservative"}, "A", {0, 0}},
      {"case B", "QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM", {"chaotic"}, "B", {0, 0}},
      {"case E", "QMMMMMMMWMMMMWMMCMMMMW%MMMMMMMM", {"chaotic"}, "E", {0, 0}},
      {"case J", "QMMMMMMMMaMMMMMM9MMWMMCMMMWWMMM", {"chaotic"}, "J", {0, 0}},
      {"case S", "QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM", {"chaotic"}, "S", {0, 0}},
      // Case A's flow from near the origin lies on a torus, not in its chaotic sea.
      {"case A's flow from (0.05, 0.05, 0.05)", "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM", {"quasi-periodic"}, nullptr, {0, 0}},
      // dx = -x, dy = -y, dz = xy - z, as numbers: every orbit ends at the origin.
      {"rest point", "0 -1 0 0 0 0 0 0 0 0  0 0 0 0 0 -1 0 0 0 0  0 0 0 1 0 0 0 0 -1 0  0.3 0.2 0.1",
       {"equilibrium"}, nullptr, {0, 0}},
      // dx = 1 + x^2 leaves every bound at t = pi/2 - atan(0.05).
      {"escape", "QWMWMMMMMMMMMMMMMMMMMMMMMMMMMMM", {"unbounded"}, nullptr, {0, 0}},
  };
  return flows;
}

// One run of the judge for the whole table (a test of its own would run it again).
class IndependentJudge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string input;
    for (const Known& k : known_flows()) input += std::string(k.line) + "\n";
    run_ = new JudgeRun(run_judge(input, "--time 20000 --transient 500"));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static JudgeRun* run_;
};

JudgeRun* IndependentJudge::run_ = nullptr;

TEST_F(IndependentJudge, TellsEachKnownFlowForWhatItIs) {
  ASSERT_EQ(run_->status, 0) << run_->out;
  ASSERT_EQ(run_->rows.size(), known_flows().size()) << run_->out;
  const auto reference = reference_exponents();
  for (std::size_t i = 0; i < known_flows().size(); ++i) {
    const Known& k = known_flows()[i];
    const JudgeRow& row = run_->rows[i];
    SCOPED_TRACE(std::string(k.what) + ": " + row.verdict + " (" + row.reason + ")");
    // A code starts where a run of it starts, the single-precision 0.05, unless told.
    if (k.line[0] == 'Q') {
      EXPECT_EQ(row.start, std::string(k.line).size() > 31 ? "0,5,0"
                                                           : "0.05000000074505806,0.05000000074505806,0.05000000074505806");
    }
    bool expected = false;
    for (const auto& v : k.verdicts) expected = expected || row.verdict == v;
    EXPECT_TRUE(expected);
    for (int s = 0; s < 2; ++s) {
      if (k.reference) {
        ASSERT_EQ(reference.count(k.reference), 1u);
        EXPECT_NEAR(row.lambda1[s], reference.at(k.reference), 0.005) << "step " << s + 1;
      } else if (k.lambda1[s] != 0) {
        EXPECT_NEAR(row.lambda1[s], k.lambda1[s], 0.01) << "step " << s + 1;
      }
    }
  }
}

// Flows of the literature given by their coefficients: the judge's largest exponents of
// Lorenz (sigma 10, rho 28, beta 8/3) and Rossler (a = b = 0.2, c = 5.7) are within 0.01
// of the published 0.9056 and 0.0714 at both steps, as `quadflow analyze --flow` gives
// them (tests/app/real_flow_test.cpp). About 2 s of processor time.
TEST(IndependentJudgeInput, GivesThePublishedExponentsOfLorenzAndRossler) {
  const JudgeRun run = run_judge(
      // 1 x x^2 xy xz y y^2 yz z z^2, for dx, dy and dz.
      "0 -10 0 0 0 10 0 0 0 0   0 28 0 0 -1 -1 0 0 0 0   0 0 0 1 0 0 0 0 -2.6666666666666665 0\n"
      "0 0 0 0 0 -1 0 0 -1 0   0 1 0 0 0 0.2 0 0 0 0   0.2 0 0 0 1 0 0 0 -5.7 0\n",
      "--time 20000 --transient 500");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.rows.size(), 2u) << run.out;
  const double published[2] = {0.9056, 0.0714};
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(run.rows[f].verdict, "chaotic") << run.rows[f].reason;
    for (int s = 0; s < 2; ++s) EXPECT_NEAR(run.rows[f].lambda1[s], published[f], 0.01) << "flow " << f << ", step " << s + 1;
  }
}

// The decoding, checked on the equations the cases are defined by.
TEST(IndependentJudgeInput, DecodesCodesByTheirDefinition) {
  const struct {
    const char* line;
    const char* equations;
  } cases[] = {
      {"QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM", "dx = 1.0*y; dy = -1.0*x +1.0*y*z; dz = 1.0 -1.0*y^2"},  // A
      {"QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM", "dx = -1.0*x -4.0*y; dy = 1.0*x +1.0*z^2; dz = 1.0 +1.0*x"},  // S
      {"QMMMMMMMMaMMMMMM9MMWMMCMMMWWMMM", "dx = 2.0*z; dy = -2.0*y +1.0*z; dz = -1.0*x +1.0*y +1.0*y^2"},  // J
      // The same as bytes in hexadecimal, and as numbers.
      {"hex:514d4d4d4d4d4d4d4d614d4d4d4d4d4d394d4d574d4d434d4d4d57574d4d4d",
       "dx = 2.0*z; dy = -2.0*y +1.0*z; dz = -1.0*x +1.0*y +1.0*y^2"},
      {"0 0 0 0 0 0 0 0 2 0  0 0 0 0 0 -2 0 0 1 0  0 -1 0 0 0 1 1 0 0 0",
       "dx = 2.0*z; dy = -2.0*y +1.0*z; dz = -1.0*x +1.0*y +1.0*y^2"},
      // Every byte decodes, the type letter is never read: byte 0 is -7.7, byte 255 is 17.8.
      {"hex:00004d4d4d4d4d4d4d4dff4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d",
       "dx = -7.7 +17.8*z^2; dy = 0; dz = 0"},
  };
  std::string input;
  for (const auto& c : cases) input += std::string(c.line) + "\n";
  const std::string out = test_support::shell("printf '%s' '" + input + "' | " + JUDGE_BINARY + " --equations");
  std::istringstream lines(out);
  std::string line;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << out;
    EXPECT_EQ(line.substr(line.find('\t') + 1), c.equations) << c.line;
  }
}

TEST(IndependentJudgeInput, GivesTheSameFiguresForEveryFormOfAFlow) {
  const JudgeRun run = run_judge(
      "QMMMMMMMMaMMMMMM9MMWMMCMMMWWMMM 0.1 0.2 0.3\n"
      "# a comment, then a blank line\n\n"
      "hex:514d4d4d4d4d4d4d4d614d4d4d4d4d4d394d4d574d4d434d4d4d57574d4d4d 0.1 0.2 0.3\n"
      "0 0 0 0 0 0 0 0 2 0  0 0 0 0 0 -2 0 0 1 0  0 -1 0 0 0 1 1 0 0 0 0.1 0.2 0.3\n",
      "--time 200 --transient 10");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.rows.size(), 3u) << run.out;
  for (const JudgeRow& row : run.rows) {
    EXPECT_EQ(row.verdict, run.rows[0].verdict);
    EXPECT_EQ(row.lambda1[0], run.rows[0].lambda1[0]);
    EXPECT_EQ(row.lambda1[1], run.rows[0].lambda1[1]);
    EXPECT_EQ(row.start, "0.10000000000000001,0.20000000000000001,0.29999999999999999");
  }
}

TEST(IndependentJudgeInput, RefusesWhatIsNotAFlow) {
  const char* const bad[] = {
      "QMMM",                                           // too short for a code
      "QMMMMMMMMaMMMMMM9MMWMMCMMMWWMMM 0.1 0.2",        // a start of two numbers
      "hex:514d",                                       // too few digits
      "QMMMMMMMMaMMMMMM9MMWMMCMMMWWMMM 0.1 zero 0.3",   // not a number
  };
  for (const char* line : bad) {
    const JudgeRun run = run_judge(std::string("QMMMMMMMMaMMMMMM9MMWMMCMMMWWMMM\n") + line + "\n", "--time 2");
    EXPECT_EQ(run.status, 2) << line;
    EXPECT_NE(run.out.find("line 2:"), std::string::npos) << run.out;
    EXPECT_TRUE(run.rows.empty()) << line;
  }
}

}  // namespace
