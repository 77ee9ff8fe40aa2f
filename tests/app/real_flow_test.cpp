// Flows of the literature given by --flow with real coefficients, through every mode of
// the program as processes: Lorenz (sigma 10, rho 28, beta 8/3), which has no case code,
// and Rossler (a = b = 0.2, c = 5.7), whose coefficients are tenths and so make a code.
// Each mode must make its files or its output under the flow's name, and the spectrum
// must give the published largest exponents (0.9056 and 0.0714) within 0.01.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "explore/view_png.h"
#include "flow/equation_parser.h"
#include "flow/equations.h"
#include "support/program.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

struct Literature {
  const char* name;
  std::string equations;
  double published;  // the largest exponent
  // Its code ("" for none), the code as the JSON writes it, and as file names hold it
  // (the letter of -5.7 is the control byte 0x14).
  std::string code, json_code, file_name;
};

const std::vector<Literature>& literature() {
  static const std::vector<Literature> flows = {
      {"Lorenz", "dx = 10*y - 10*x; dy = 28*x - y - x*z; dz = x*y - 8/3*z", 0.9056, "", "null", ""},
      {"Rossler", "dx = -y - z; dy = x + 0.2*y; dz = 0.2 + x*z - 5.7*z", 0.0714,
       "QMMMMMCMMCMMWMMMOMMMMOMMMWMMM\x14M", "\"QMMMMMCMMCMMWMMMOMMMMOMMMWMMM\\u0014M\"",
       "QMMMMMCMMCMMWMMMOMMMMOMMMWMMM%14M"},
  };
  return flows;
}

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran run(std::vector<std::string> args, const std::string& cwd) {
  test_support::ProgramStart start;
  start.args = std::move(args);
  start.cwd = cwd;
  const auto end = test_support::run_program(start, cwd, std::chrono::minutes(5));
  return {end.exited ? end.exit_code : -1, end.out, end.err};
}

// The number after "KEY":[ (the first of an array) or "KEY": in a JSON text.
double json_number(const std::string& json, const std::string& key) {
  auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return NAN;
  at += key.size() + 3;
  if (json[at] == '[') ++at;
  return std::strtod(json.c_str() + at, nullptr);
}

struct Mode {
  const char* what;
  std::vector<std::string> args;  // before --flow; "OUT" becomes the output directory
  // The files it must write, "NAME" standing for the flow's name.
  std::vector<std::string> files;
};

TEST(RealFlow, LorenzAndRosslerThroughEveryModeMakeTheirFiles) {
  std::vector<std::string> run_pictures, scaled_pictures;
  for (int k = 0; k < 24; ++k) {
    const std::string n = (k < 10 ? "0" : "") + std::to_string(k);
    run_pictures.push_back("CaseNAME" + n + ".bmp");
    scaled_pictures.push_back("CaseNAME" + n + ".png");
  }
  const std::vector<Mode> modes = {
      {"the run", {"--headless", "--silent", "--points", "20000", "--out", "OUT"}, run_pictures},
      {"--scale", {"--headless", "--silent", "--points", "20000", "--scale", "2", "--format", "png", "--out", "OUT"},
       scaled_pictures},
      {"--export", {"--headless", "--silent", "--points", "3000", "--export", "OUT/t.csv", "--out", "OUT"},
       [&] {
         auto files = run_pictures;
         files.push_back("t.csv");
         return files;
       }()},
      {"--view", {"--view", "30,10,1.5", "--format", "png", "--out", "OUT"}, {"CaseNAME_y30.00_p10.00_z1.50.png"}},
      {"the density look",
       {"--render", "density", "--size", "160x100", "--points", "200000", "--view", "45", "--out", "OUT"},
       {"CaseNAME_y45.00_p0.00_z1.00-density.png"}},
      {"--sweep", {"analyze", "--sweep", "dz:1=0.15:0.25:3", "--time", "200", "--transient", "50", "--out", "OUT"},
       {"CaseNAME_sweep_dz_1.csv", "CaseNAME_sweep_dz_1.png", "CaseNAME_sweep_dz_1_orbit.csv"}},
      {"--section", {"analyze", "--section", "x=0", "--time", "500", "--out", "OUT"},
       {"CaseNAME_section_x0.csv", "CaseNAME_section_x0.png"}},
  };
  for (const Literature& f : literature()) {
    std::string digest_name;  // the same in every mode for a flow without a code
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(f.name) + ", " + mode.what);
      TempDir dir;
      std::vector<std::string> args;
      for (const std::string& a : mode.args) args.push_back(a.starts_with("OUT") ? dir / "out" + a.substr(3) : a);
      args.push_back("--flow");
      args.push_back(f.equations);
      const Ran ran = run(args, dir.path());
      ASSERT_EQ(ran.status, 0) << ran.err;
      const auto written = TempDir::list(dir / "out");
      ASSERT_EQ(written.size(), mode.files.size());
      // The name a flow's files carry: its code when it has one; otherwise (no --name)
      // the digest, "flow-" and 12 hex digits, which is checked by its form here.
      std::string name = f.file_name;
      if (name.empty()) {
        // The first file tells the digest; it must have the digest's form and be the
        // same in every mode.
        const std::string& first = written.front();
        const std::string lead = "Caseflow-";
        const bool formed = first.compare(0, lead.size(), lead) == 0 && first.size() >= lead.size() + 12 &&
                            std::all_of(first.begin() + lead.size(), first.begin() + lead.size() + 12,
                                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        ASSERT_TRUE(formed) << first;
        name = first.substr(4, 5 + 12);
        if (digest_name.empty()) digest_name = name;
        EXPECT_EQ(name, digest_name);
      }
      for (const std::string& file : mode.files) {
        std::string expected = file;
        if (const auto at = expected.find("NAME"); at != std::string::npos) expected.replace(at, 4, name);
        EXPECT_NE(std::find(written.begin(), written.end(), expected), written.end()) << expected;
        EXPECT_GT(test_support::file_text(dir / "out/" + expected).size(), 100u) << expected;
      }
    }
  }
}

TEST(RealFlow, TheSpectrumGivesThePublishedLargestExponents) {
  for (const Literature& f : literature()) {
    TempDir dir;
    const Ran ran = run({"analyze", "--json", "--flow", f.equations}, dir.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NEAR(json_number(ran.out, "exponents"), f.published, 0.01) << f.name << ": " << ran.out;
    EXPECT_NE(ran.out.find("\"verdict\":\"chaotic\""), std::string::npos) << f.name;
    EXPECT_NE(ran.out.find("\"code\":" + f.json_code + ","), std::string::npos) << f.name << ": " << ran.out;
    // The equations as the flow's exact coefficients: Lorenz's beta is 8/3 in 80 bits.
    const auto parsed = flow::parse_flow(f.equations);
    EXPECT_NE(ran.out.find("\"equations\":\"" + flow::format_equations(std::get<flow::Flow>(parsed).table) + "\""),
              std::string::npos)
        << ran.out;
  }
  // Lorenz's equilibria: the origin and (+-6 sqrt 2, +-6 sqrt 2, 27).
  TempDir dir;
  const Ran eq = run({"analyze", "--equilibria", "--flow", literature()[0].equations}, dir.path());
  ASSERT_EQ(eq.status, 0) << eq.err;
  EXPECT_NE(eq.out.find("(8.48528, 8.48528, 27)"), std::string::npos) << eq.out;
  EXPECT_NE(eq.out.find("(-8.48528, -8.48528, 27)"), std::string::npos) << eq.out;
  // The digest that names Lorenz's files is part of what a user keeps (files of earlier
  // runs): the same on every machine and in every version.
  EXPECT_NE(eq.out.find("flow              flow-eaf9c94e4239\n"), std::string::npos) << eq.out;
}

// A flow's picture depends on its coefficients alone, not on how they were written: a
// code given by its equations draws exactly the code's picture, and Lorenz written with
// 8/3 or with the decimals the program lists it by draws the same bytes, under --name.
TEST(RealFlow, ThePictureIsTheCoefficientsWhateverTheirSpelling) {
  TempDir dir;
  const auto view = [&](std::vector<std::string> selection, const std::string& into) {
    std::vector<std::string> args = {"--view", "20,5,1.2", "--format", "png", "--out", dir / into};
    args.insert(args.end(), selection.begin(), selection.end());
    const Ran ran = run(args, dir.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto files = TempDir::list(dir / into);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::pair<std::string, std::string>{} : std::pair{files[0], test_support::file_text(dir / into + "/" + files[0])};
  };
  const std::string rossler = literature()[1].equations;
  const std::string code = literature()[1].code;
  const auto by_equations = view({"--flow", rossler}, "a");
  const auto by_code = view({"--", code}, "b");
  EXPECT_EQ(by_equations.first, by_code.first);
  EXPECT_TRUE(by_equations.second == by_code.second) << "Rossler by its equations and by its code differ";

  const std::string lorenz = literature()[0].equations;
  const auto parsed = flow::parse_flow(lorenz);
  const std::string listed = flow::format_equations(std::get<flow::Flow>(parsed).table);
  EXPECT_NE(listed.find("2.6666666666666666667*z"), std::string::npos) << listed;
  const auto fraction = view({"--flow", lorenz, "--name", "lorenz"}, "c");
  const auto decimals = view({"--flow", listed, "--name", "lorenz"}, "d");
  EXPECT_EQ(fraction.first, "Caselorenz_y20.00_p5.00_z1.20.png");
  EXPECT_TRUE(fraction.second == decimals.second) << "8/3 and its listed decimals draw different pictures";
  // The PNG records the equations where a code would stand.
  const auto record = explore::read_view_record(fraction.second);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code, listed);
  // 2.6666667 is another flow: another picture.
  const auto rounded = view({"--flow", "dx = 10*y - 10*x; dy = 28*x - y - x*z; dz = x*y - 2.6666667*z"}, "e");
  EXPECT_FALSE(rounded.second == fraction.second);
}

TEST(RealFlow, NameAndCoefficientsAreCheckedOnTheCommandLine) {
  TempDir dir;
  const std::string lorenz = literature()[0].equations;
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"--name", "lorenz", "S"}, "--name goes with --flow"},
      {{"--flow", lorenz, "--name", "a/b"}, "--name needs 1 to 64 letters, digits, '-' and '_'"},
      {{"--flow", lorenz, "--name", "-x"}, "not starting with '-'"},
      {{"--flow", lorenz, "--name", "s"}, "is a case letter"},
      {{"--flow", "dx = 1e9*x; dy = 0; dz = 0"}, "beyond 1e+06 in magnitude"},
      {{"--flow", "dx = x/0; dy = 0; dz = 0"}, "division by zero"},
      {{"--flow", "dx = inf; dy = 0; dz = 0"}, "every coefficient is a finite number"},
      {{"--print-code", "--flow", lorenz}, "this flow has no case code"},
  };
  for (const auto& [args, message] : rows) {
    const Ran ran = run(args, dir.path());
    EXPECT_EQ(ran.status, 2) << message;
    EXPECT_NE(ran.err.find(message), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "") << message;
    EXPECT_TRUE(TempDir::list(dir.path()).empty()) << message;
  }
  const Ran equations = run({"--print-equations", "--flow", lorenz}, dir.path());
  EXPECT_EQ(equations.out, "dx = -10*x + 10*y; dy = 28*x - x*z - y; dz = x*y - 2.6666666666666666667*z\n");
}

// The gallery of the cases with one more flow, Lorenz, given by --flow: its page shows the
// equations and the commands that reproduce it by them.
TEST(RealFlow, TheGalleryShowsAFlowWithoutACodeByItsEquations) {
  TempDir dir;
  const std::string lorenz = literature()[0].equations;
  const Ran ran = run({"gallery", "--flow", lorenz, "--out", dir / "site", "--time", "50", "--transient", "10"},
                      dir.path());
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::string page;
  for (const std::string& name : TempDir::list(dir / "site")) {
    if (name.starts_with("flow-")) page = test_support::file_text(dir / "site/" + name);
  }
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("no case code"), std::string::npos);
  EXPECT_NE(page.find("quadflow --flow &#39;dx = -10*x + 10*y; dy = 28*x - x*z - y; dz = x*y - "
                      "2.6666666666666666667*z&#39;"),
            std::string::npos);
  EXPECT_NE(test_support::file_text(dir / "site/index.html").find("dx = -10*x + 10*y"), std::string::npos);
}

}  // namespace
