// quadflow explore as a process on a virtual X display, driven by xdotool as a user would,
// and seen by screenshots of its window: it first shows exactly the run's picture, a drag
// changes the picture, `s` saves the PNG that --view gives for the angles in its text, Home
// brings the starting picture back, `c` prints the code and the equations, a case key
// switches the title, ESC ends with 0, Ctrl+C in the window or SIGINT with 130; without a
// display it fails at once with one line and 1. Every step waits for its condition, not
// for a time. Skipped when Xvfb, xdotool or import is not installed.
#include <signal.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "base/colour.h"
#include "base/png.h"
#include "explore/explorer.h"
#include "explore/view_png.h"
#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "support/components.h"
#include "support/image_decoding.h"
#include "support/program.h"
#include "support/terminal.h"
#include "support/virtual_display.h"

namespace {

namespace fs = std::filesystem;

test_support::ProgramStart with_args(std::vector<std::string> args) {
  test_support::ProgramStart start;
  start.args = std::move(args);
  return start;
}
using test_support::eventually;
using test_support::shell;

// The window of --scale 2, and the rows above its status line (10 rows at this size).
constexpr int width = 640, height = 400, picture_rows = 390;

class ExploreCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quadflow-explore-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts the display, for the tests that need one (and Xvfb, xdotool and import);
  // false when it does not start.
  bool start_display() {
    const std::string problem = display_.start();
    EXPECT_EQ(problem, "");
    ::setenv("DISPLAY", display_.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return problem.empty();
  }

  std::unique_ptr<test_support::Program> explore(const std::string& selection) {
    test_support::ProgramStart start;
    start.args = {"explore", "--scale", "2", "--out", (dir_ / "saved").string(), selection};
    start.out_path = dir_ / "explore.out";
    start.err_path = dir_ / "explore.err";
    return std::make_unique<test_support::Program>(start, dir_);
  }

  // The id of the explorer's window, "" when none came within two minutes.
  // The explorer's window, looked for every 20 ms for up to two minutes. Not one waiting
  // search (--sync): a window that goes while xdotool looks through the windows ends it
  // with an X error, and the search would then find nothing.
  std::string window() {
    std::string id;
    eventually([&] {
      id = shell("xdotool search --name '^quadflow explore: case ' 2>/dev/null | head -n 1");
      return !id.empty();
    });
    return id;
  }

  // The window's picture above the status line, as RGB bytes ("" when it cannot be taken).
  std::string screenshot(const std::string& id) {
    const fs::path shot = dir_ / "shot.rgb";
    fs::remove(shot);
    shell("import -window " + id + " -crop " + std::to_string(width) + "x" + std::to_string(picture_rows) +
          "+0+0 +repage -depth 8 rgb:" + shot.string() + " 2>/dev/null");
    return test_support::read_file(shot).value_or("");
  }

  // A picture of colour indexes as the window shows it, in the rows above the status line.
  static std::string as_shown(const std::vector<std::uint8_t>& indexes) {
    const auto colours = explore::window_colours();
    std::string rgb;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * picture_rows; ++i) {
      const std::uint32_t c = colours[indexes[i] & 15];
      rgb += static_cast<char>((c >> 16) & 0xFF);
      rgb += static_cast<char>((c >> 8) & 0xFF);
      rgb += static_cast<char>(c & 0xFF);
    }
    return rgb;
  }

  // quadflow --view TEXT --scale 2 --format png S into `into`: the PNG's bytes.
  std::string view_png(const std::string& angles, const fs::path& into) {
    const auto end = test_support::run_program(
        with_args({"--view", angles, "--scale", "2", "--format", "png", "--out", into.string(), "S"}), dir_);
    EXPECT_TRUE(end.exited && end.exit_code == 0) << end.err;
    for (const auto& e : fs::directory_iterator(into)) return test_support::file_text(e.path());
    return "";
  }

  // The PNGs the explorer saved so far (complete ones: a file is renamed into place).
  std::vector<fs::path> saved() const {
    std::vector<fs::path> found;
    if (!fs::exists(dir_ / "saved")) return found;
    for (const auto& e : fs::directory_iterator(dir_ / "saved")) {
      const std::string name = e.path().filename();
      if (name.rfind("CaseS_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".png") {
        found.push_back(e.path());
      }
    }
    return found;
  }

  void key(const std::string& id, const std::string& keys) { shell("xdotool key --window " + id + " " + keys); }

  // The number of colours in a part (WxH+X+Y) of the window, 0 when it cannot be taken.
  static int colours(const std::string& id, const std::string& part) {
    return std::atoi(shell("import -window " + id + " -crop " + part + " +repage -format %k info: 2>/dev/null").c_str());
  }
  // Until the window shows a picture (the case is integrated): `s` and `g` save from then.
  static bool picture_shown(const std::string& id) {
    return eventually([&] { return colours(id, "640x390+0+0") >= 8; });
  }

  // The names in the directory of saved views.
  std::vector<std::string> saved_names() const {
    std::vector<std::string> names;
    if (!fs::is_directory(dir_ / "saved")) return names;
    for (const auto& e : fs::directory_iterator(dir_ / "saved")) names.push_back(e.path().filename());
    return names;
  }

  test_support::VirtualDisplay display_;
  fs::path dir_;
};

TEST_F(ExploreCommandTest, AUsersSessionFromTheFirstPictureToEsc) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  ASSERT_TRUE(start_display());
  const auto start_png = test_support::decode_png(view_png("0", dir_ / "start"));
  ASSERT_TRUE(start_png);
  const std::string start_view = as_shown(start_png->indexes);

  auto program = explore("S");
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
  EXPECT_EQ(shell("xdotool getwindowname " + id), "quadflow explore: case S");
  // The first view is picture 0 of a --scale 2 run, pixel for pixel.
  ASSERT_TRUE(eventually([&] { return screenshot(id) == start_view; })) << "the run's picture never shown";

  // A drag to the right and down turns and tilts: another picture.
  shell("xdotool mousemove --window " + id + " 300 200 mousedown 1 mousemove --window " + id +
        " 340 210 mouseup 1");
  ASSERT_TRUE(eventually([&] {
    const std::string shot = screenshot(id);
    return !shot.empty() && shot != start_view;
  })) << "the drag did not change the picture";

  // `s`: a PNG of the view, equal to --view of the angles its text records.
  key(id, "s");
  ASSERT_TRUE(eventually([&] { return saved().size() == 1; })) << "s saved nothing";
  const std::string png = test_support::file_text(saved()[0]);
  const auto texts = base::read_png_text(png);
  ASSERT_TRUE(texts);
  std::string yaw, pitch, zoom, code;
  for (const auto& [keyword, text] : *texts) {
    if (keyword == "yaw") yaw = text;
    if (keyword == "pitch") pitch = text;
    if (keyword == "zoom") zoom = text;
    if (keyword == "code") code = text;
  }
  EXPECT_EQ(code, flow::catalogue_code("S"));
  EXPECT_NE(yaw, "0") << "the saved view is the dragged one";
  EXPECT_TRUE(png == view_png(yaw + "," + pitch + "," + zoom, dir_ / "again"))
      << "s at " << yaw << "," << pitch << "," << zoom << " differs from --view";
  EXPECT_NE(test_support::file_text(dir_ / "explore.out").find("saved " + saved()[0].string()), std::string::npos);

  // Home: the starting picture again.
  key(id, "Home");
  ASSERT_TRUE(eventually([&] { return screenshot(id) == start_view; })) << "Home did not bring back the start";

  // `c`: the code and the equations on standard output.
  key(id, "c");
  const std::string equations = flow::format_equations(flow::catalogue_code("S"));
  EXPECT_TRUE(eventually([&] {
    const std::string out = test_support::file_text(dir_ / "explore.out");
    return out.find(std::string("case S: ") + flow::catalogue_code("S") + "\n" + equations + "\n") != std::string::npos;
  })) << test_support::file_text(dir_ / "explore.out");

  // A case key switches the case, and the title with it.
  key(id, "shift+b");
  EXPECT_TRUE(eventually([&] { return shell("xdotool getwindowname " + id) == "quadflow explore: case B"; }));

  key(id, "Escape");
  const auto end = program->wait(std::chrono::minutes(2));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

// A flow given by its coefficients (Lorenz, whose 8/3 no code holds): the window is
// titled by its --name, `s` saves the view under that name with the equations where a
// code would stand, equal to --view of the same flow, and `c` prints the equations.
TEST_F(ExploreCommandTest, AFlowByItsCoefficientsIsNamedSavedAndPrintedByItsEquations) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  ASSERT_TRUE(start_display());
  const std::string lorenz = "dx = 10*y - 10*x; dy = 28*x - y - x*z; dz = x*y - 8/3*z";
  const std::string listed = "dx = -10*x + 10*y; dy = 28*x - x*z - y; dz = x*y - 2.6666666666666666667*z";
  test_support::ProgramStart start;
  start.args = {"explore", "--scale", "2", "--out", (dir_ / "saved").string(), "--flow", lorenz, "--name", "lorenz"};
  start.out_path = dir_ / "explore.out";
  start.err_path = dir_ / "explore.err";
  test_support::Program program(start, dir_);
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
  EXPECT_EQ(shell("xdotool getwindowname " + id), "quadflow explore: case lorenz");
  ASSERT_TRUE(picture_shown(id));

  key(id, "s");
  const fs::path saved_view = dir_ / "saved" / "Caselorenz_y0.00_p0.00_z1.00.png";
  ASSERT_TRUE(eventually([&] { return fs::exists(saved_view); })) << "s saved nothing";
  const std::string png = test_support::file_text(saved_view);
  const auto record = explore::read_view_record(png);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code, listed);
  const auto end_view = test_support::run_program(
      with_args({"--view", "0", "--scale", "2", "--format", "png", "--out", (dir_ / "view").string(), "--flow",
                 lorenz, "--name", "lorenz"}),
      dir_);
  ASSERT_TRUE(end_view.exited && end_view.exit_code == 0) << end_view.err;
  EXPECT_TRUE(test_support::file_text(dir_ / "view" / "Caselorenz_y0.00_p0.00_z1.00.png") == png)
      << "s differs from --view of the same flow";

  key(id, "c");
  EXPECT_TRUE(eventually([&] {
    return test_support::file_text(dir_ / "explore.out").find("flow lorenz: " + listed + "\n") != std::string::npos;
  })) << test_support::file_text(dir_ / "explore.out");
  key(id, "Escape");
  const auto end = program.wait(std::chrono::minutes(2));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

// A window made 60000 x 60000 (by a script: no window manager here to refuse it) is set
// back to fill the display, and the view is drawn at that size; the program goes on.
TEST_F(ExploreCommandTest, AWindowMadeHugeIsSetBackToTheDisplayAndShowsTheView) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  ASSERT_TRUE(start_display());
  auto program = explore("S");
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
  ASSERT_TRUE(picture_shown(id)) << "the view never shown";

  shell("xdotool windowsize " + id + " 60000 60000");
  const auto geometry = [&] { return shell("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"); };
  ASSERT_TRUE(eventually([&] { return geometry().find("X=0\nY=0\nWIDTH=1280\nHEIGHT=1024") != std::string::npos; },
                         std::chrono::seconds(30)))
      << geometry() << "\n" << test_support::file_text(dir_ / "explore.err");
  // The lower right quarter, outside the old 640 x 400 frame: drawn at the new size.
  EXPECT_TRUE(eventually([&] { return colours(id, "640x600+640+400") >= 4; })) << "no view at the new size";

  key(id, "Escape");
  const auto end = program->wait(std::chrono::minutes(2));
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

// `c` with a code holding control bytes (ESC, BEL: coefficients -5.0 and -7.0): each is
// written as \xhh, as the analysis text writes it, so nothing reaches the terminal raw.
TEST_F(ExploreCommandTest, CPrintsTheCodesControlBytesEscaped) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  ASSERT_TRUE(start_display());
  std::string code = flow::catalogue_code("S");
  code[0] = '\x1b';
  code[11] = '\x07';
  auto program = explore(code);
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
  key(id, "c");
  const std::string expected = "the code: \\x1b" + code.substr(1, 10) + "\\x07" + code.substr(12) + "\n" +
                               flow::format_equations(code) + "\n";
  EXPECT_TRUE(eventually([&] { return test_support::file_text(dir_ / "explore.out") == expected; }))
      << test_support::file_text(dir_ / "explore.out");
  key(id, "Escape");
  const auto end = program->wait(std::chrono::minutes(2));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

// The lines `c` prints, into a full device: Esc then ends with status 1 and one line
// naming the reason (status 0 and no word before).
TEST_F(ExploreCommandTest, PrintedLinesThatCannotBeWrittenMakeTheEndStatus1) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  ASSERT_TRUE(start_display());
  test_support::ProgramStart start;
  start.args = {"explore", "--scale", "2", "--out", (dir_ / "saved").string(), "S"};
  start.out_path = "/dev/full";
  start.err_path = dir_ / "explore.err";
  test_support::Program program(start, dir_);
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
  key(id, "c");
  key(id, "Escape");
  const auto end = program.wait(std::chrono::minutes(2));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, app::exit_error) << end.err;
  EXPECT_EQ(test_support::file_text(dir_ / "explore.err"), "quadflow: cannot write the output: No space left on device\n");
}

// A save that fails is one line on standard error, and Esc then ends with status 1.
TEST_F(ExploreCommandTest, AFailedSaveMakesTheEndStatus1) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  ASSERT_TRUE(start_display());
  std::ofstream(dir_ / "saved") << "a file where the directory of saved views should be";
  auto program = explore("S");
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
  ASSERT_TRUE(picture_shown(id));
  key(id, "s");
  EXPECT_TRUE(eventually([&] { return test_support::file_text(dir_ / "explore.err").find('\n') != std::string::npos; }));
  key(id, "Escape");
  const auto end = program->wait(std::chrono::minutes(2));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, app::exit_error) << end.err;
  EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
  EXPECT_NE(end.err.find("save_png " + (dir_ / "saved").string() + "/CaseS_"), std::string::npos) << end.err;
  EXPECT_EQ(end.out, "");
}

// The display goes away while `g` writes its GIF: the X library ends the program (status
// 1), and the GIF's temporary file goes with it.
TEST_F(ExploreCommandTest, ADisplayThatGoesAwayDuringASaveLeavesNoTemporary) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  std::optional<test_support::VirtualDisplay> display(std::in_place);
  ASSERT_EQ(display->start(), "");
  ::setenv("DISPLAY", display->name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  auto program = explore("S");
  const std::string id = window();
  ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
  ASSERT_TRUE(picture_shown(id));
  key(id, "g");
  const auto temporary = [&] {
    const auto names = saved_names();
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; });
  };
  ASSERT_TRUE(eventually(temporary)) << "g wrote nothing";
  display.reset();
  const auto end = program->wait(std::chrono::minutes(2));
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.exit_code, app::exit_error) << end.err;
  EXPECT_FALSE(temporary()) << "left behind: " << saved_names()[0];
}

TEST_F(ExploreCommandTest, CtrlCInTheWindowOrSigintEndsWith130) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  ASSERT_TRUE(start_display());
  for (const bool in_window : {true, false}) {
    SCOPED_TRACE(in_window ? "Ctrl+C in the window" : "SIGINT");
    auto program = explore("a");
    const std::string id = window();
    ASSERT_FALSE(id.empty()) << test_support::file_text(dir_ / "explore.err");
    EXPECT_EQ(shell("xdotool getwindowname " + id), "quadflow explore: case A");
    if (in_window) {
      key(id, "ctrl+c");
    } else {
      ::kill(program->pid(), SIGINT);
    }
    const auto end = program->wait(std::chrono::minutes(2));
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, app::exit_interrupted) << end.err;
    ASSERT_TRUE(eventually([&] { return shell("xdotool search --name '^quadflow explore' 2>/dev/null").empty(); }));
  }
}

// With standard error on a terminal, the integration shows a progress bar there, which is
// gone once the case is ready; standard output stays clean.
TEST_F(ExploreCommandTest, OnATerminalAProgressBarShowsTheIntegration) {
  QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "import");
  ASSERT_TRUE(start_display());
  const std::string out_path = (dir_ / "tty.out").string();
  test_support::TerminalStart start;
  start.args = {"explore", "--scale", "1", "S"};
  start.out_path = out_path;
  test_support::TerminalProgram program(start);
  ASSERT_TRUE(program.started());
  const std::string id = window();
  EXPECT_FALSE(id.empty());
  // The bar is drawn, and wiped when the integration is done.
  const auto shown = [&](const std::string& text) { return program.shown().find(text) != std::string::npos; };
  EXPECT_TRUE(eventually([&] { return shown("\rintegrating case S ["); }));
  EXPECT_TRUE(eventually([&] {
    const std::string terminal = program.shown();
    return terminal.size() > 3 && terminal.compare(terminal.size() - 3, 3, "  \r") == 0;
  })) << program.shown();
  key(id, "Escape");
  const test_support::TerminalEnd end = program.wait(std::chrono::minutes(10));
  EXPECT_TRUE(end.exited && end.exit_code == 0) << end.exit_code << " " << end.signal;
  EXPECT_EQ(test_support::file_text(out_path), "");
}

TEST_F(ExploreCommandTest, WithoutADisplayFailsWithOneLineAndStatus1) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const auto end = test_support::run_program(with_args({"explore", "S"}), dir_, std::chrono::minutes(1));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, app::exit_error);
  EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
  EXPECT_EQ(end.err.rfind("quadflow explore: cannot open a window: no display", 0), 0u) << end.err;
  EXPECT_EQ(end.out, "");
}

TEST_F(ExploreCommandTest, HelpListsTheKeysAndBadCommandLinesAreUsageErrors) {
  const auto help = test_support::run_program(with_args({"explore", "--help"}), dir_);
  EXPECT_EQ(help.exit_code, 0);
  for (const char* key : {"drag", "wheel, + and -", "arrow keys", "Home", "Space", "A .. S", "\n  s ",
                          "\n  g ", "\n  c ", "? or F1", "Esc"}) {
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
  }
  const auto main_help = test_support::run_program(with_args({"--help"}), dir_);
  EXPECT_NE(main_help.out.find("  explore "), std::string::npos) << "quadflow --help lists the command";

  static const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"explore", "--gif", "S"}, "quadflow explore: option '--gif' does not go with 'explore'"},
      {{"explore", "--scale", "9", "S"}, "quadflow explore: --scale must be a whole number from 1 to 8"},
      {{"explore", "--view", "0,100", "S"}, "quadflow explore: --view needs YAW[,PITCH[,ZOOM]]"},
      {{"explore", "--bogus"}, "quadflow explore: unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    const auto end = test_support::run_program(with_args(c.args), dir_);
    EXPECT_EQ(end.exit_code, 2) << c.message;
    EXPECT_EQ(end.err.rfind(c.message, 0), 0u) << c.message << "\n" << end.err;
    EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << c.message;
  }
}

// The explorer's colours are those of the run's screen palette.
TEST(WindowColours, AreTheRunsScreenPalette) {
  const auto registers = base::read_palette_data(base::palette_data);
  for (int i = 0; i < 16; ++i) {
    const base::Rgb c = base::ega_colour(registers[i]);
    EXPECT_EQ(explore::window_colours()[i],
              0xFF000000u | (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue) << i;
  }
  EXPECT_EQ(explore::window_colours()[0], 0xFF0055AAu);  // register 17
}

}  // namespace
