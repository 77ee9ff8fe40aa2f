// quadflow --render density, run as a process: the pictures it writes and their names, a
// stop by ESC or by a signal leaving no file, the progress bar on a terminal, and the
// command lines it refuses.
#include "app/density_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "density/density.h"
#include "explore/exact_view.h"
#include "flow/case_catalogue.h"
#include "render/trajectory.h"
#include "support/image_decoding.h"
#include "support/program.h"
#include "support/terminal.h"
#include "support/test_support.h"

namespace app {
namespace {

using std::chrono::milliseconds;

// Runs the program to its end with `dir` as its working directory, so relative paths such as
// `--out out` land there. `input` becomes the whole of standard input: "\x1b" is a single ESC key,
// and the default is a stream that is at its end at once.
test_support::ProgramEnd run_in(const test_support::TempDir& dir, std::vector<std::string> args,
                                const std::string& input = "") {
  const std::string in_path = dir / "stdin";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(in_path, std::ios::binary) << input;
  test_support::ProgramStart start;
  start.args = std::move(args);
  start.stdin_path = in_path;
  start.cwd = dir.path();
  const auto end = test_support::run_program(start, dir.path(), std::chrono::minutes(2));
  // Removed so that a test listing `dir` afterwards does not find the helper's own file among
  // those the program left.
  std::filesystem::remove(in_path);
  return end;
}

// Width, height, bit depth and colour type of a PNG's header; all 0 when it is none.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
};

// Reads the fields at their fixed places: 8 bytes of signature, 4 of chunk length, 4 of chunk
// type, then the header data from byte 16. With 13 bytes of data and 4 of checksum that makes 33,
// the least size accepted.
PngHeader png_header(const std::string& bytes) {
  PngHeader h;
  // The size is tested first because `word` and the reads at 24 and 25 check no bounds. A file
  // that fails here gives a header of zeros, which then fails the comparisons of size and depth in
  // the caller.
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return h;
  }
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    // PNG numbers have the highest byte first: 00 00 01 40 gives 1 << 8 | 0x40 = 320. The cast
    // matters where char is signed, since a byte of 0x80 or more would otherwise be negative and
    // set all the higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  h.width = word(16);
  h.height = word(20);
  h.bit_depth = static_cast<unsigned char>(bytes[24]);
  h.colour_type = static_cast<unsigned char>(bytes[25]);
  return h;
}

TEST(DensityRun, WritesThePicturesUnderTheirNames) {
  // Used only for its length, to work out how long the file name of the --flow case must be.
  const std::string code_of_s = flow::catalogue_code("S");
  struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> files;  // in out/, in order
    std::uint32_t width, height;
    int bit_depth;
  } cases[] = {
      {"the 24 views", {"--render", "density", "--size", "64x40", "--points", "240000", "--out", "out", "S"},
       {}, 64, 40, 8},
      {"one view, 16 bits, ink",
       {"--render=density", "--view", "120,20,1.5", "--size", "80x50", "--points", "1e5", "--depth", "16",
        "--colormap", "ink", "--tone", "equalize", "--gamma", "2", "--out", "out", "h"},
       {"CaseH_y120.00_p20.00_z1.50-density.png"}, 80, 50, 16},
      {"--flow", {"--render", "density", "--view", "0", "--size", "32x20", "--points", "5e4", "--out", "out",
                  "--flow", "dx = y; dy = -x + y*z; dz = 1 - y^2"},
       {}, 32, 20, 8},
  };
  // Gives CaseS00-density.png to CaseS23-density.png. The zero before a single digit keeps the
  // order of the numbers and the order of the names the same, which the comparison of whole lists
  // below relies on.
  for (int k = 0; k < 24; ++k) {
    cases[0].files.push_back("CaseS" + std::string(k < 10 ? "0" : "") + std::to_string(k) + "-density.png");
  }
  for (auto& c : cases) {
    // A new directory for each case, so the list of names holds the pictures of this run alone.
    test_support::TempDir dir;
    const auto end = run_in(dir, c.args);
    ASSERT_TRUE(end.exited) << c.label;
    EXPECT_EQ(end.exit_code, 0) << c.label << ": " << end.err;
    EXPECT_EQ(end.err, "") << c.label;  // no bar when standard error is no terminal
    auto names = test_support::TempDir::list(dir / "out");
    // An empty list stands for a name not spelled out here, so a new case with fixed names must
    // fill in `files` or it will be held to the CaseQ pattern.
    if (c.files.empty()) {  // --flow: the code of the equations names the file
      ASSERT_EQ(names.size(), 1u) << c.label;
      EXPECT_EQ(names[0].substr(0, 5), "CaseQ") << c.label;
      // The code itself is not compared, just its length: the fixed parts of the name plus as many
      // characters as the code of S has. The view part is y0.00_p0.00_z1.00 because `--view 0`
      // gives the yaw alone, leaving pitch 0 and zoom 1.
      EXPECT_EQ(names[0].size(), std::string("Case_y0.00_p0.00_z1.00-density.png").size() + code_of_s.size())
          << c.label;
    } else {
      EXPECT_EQ(names, c.files) << c.label;
    }
    for (const auto& name : names) {
      const auto bytes = test_support::read_file(dir / ("out/" + name));
      ASSERT_TRUE(bytes) << c.label << " " << name;
      const PngHeader h = png_header(*bytes);
      EXPECT_EQ(h.width, c.width) << c.label << " " << name;
      EXPECT_EQ(h.height, c.height) << c.label << " " << name;
      EXPECT_EQ(h.bit_depth, c.bit_depth) << c.label << " " << name;
      EXPECT_EQ(h.colour_type, 2) << c.label << " " << name;  // RGB
    }
  }
}

// ESC (as a key from standard input) or a signal during the points stops the render; the
// picture being made leaves no file, not even a temporary one.
TEST(DensityRun, AStopLeavesNoFile) {
  // 1e11 is the largest count --points accepts, chosen here so that the render is still busy with
  // its points when the stop arrives. With far fewer points it could finish first and leave a
  // picture, and the test would fail for the wrong reason.
  const std::vector<std::string> long_render = {"--render", "density", "--size", "320x200",
                                                "--points", "1e11", "--out", "out", "S"};
  {
    test_support::TempDir dir;
    const auto end = run_in(dir, long_render, "\x1b");
    ASSERT_TRUE(end.exited);
    // Stopping by key counts as a normal end, unlike the signals below, which give a status of
    // their own.
    EXPECT_EQ(end.exit_code, 0) << end.err;
    EXPECT_TRUE(test_support::TempDir::list(dir / "out").empty());
  }
  struct {
    int signal;
    // 128 plus the signal's number: SIGTERM is 15, giving 143, and SIGINT is 2, giving 130. The
    // program must return this status itself; being killed by the signal would fail the check of
    // `exited`.
    int status;
  } signals[] = {{SIGTERM, 143}, {SIGINT, 130}};
  for (const auto& s : signals) {
    test_support::TempDir dir;
    test_support::ProgramStart start;
    start.args = long_render;
    start.cwd = dir.path();
    // No keys: standard input is at its end.
    start.stdin_path = "/dev/null";
    test_support::Program program(start, dir.path());
    // The output directory is made once the handlers are in place and the case chosen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A signal sent before the handlers are in place would end the process by the default action,
    // so the test polls for the directory every 5 ms. The deadline keeps a program that never
    // makes it from holding the test for ever.
    while (!std::filesystem::exists(dir / "out") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    // The directory appears before the points begin, so a little more time lets the signal fall
    // within the render.
    std::this_thread::sleep_for(milliseconds(200));
    ::kill(program.pid(), s.signal);
    const auto end = program.wait(std::chrono::seconds(60));
    ASSERT_TRUE(end.exited) << "signal " << s.signal;
    EXPECT_EQ(end.exit_code, s.status) << "signal " << s.signal << ": " << end.err;
    EXPECT_TRUE(test_support::TempDir::list(dir / "out").empty()) << "signal " << s.signal;
  }
}

// The fields of the 24 views at 1920 x 1200 (497 MB) do not fit 300 MB of address space:
// error 7, status 1, and no file.
TEST(DensityRun, TooLittleMemoryIsARunTimeErrorAndLeavesNoFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  test_support::TempDir dir;
  const std::string program = QUADFLOW_BINARY, err_path = dir / "err";
  // Neither --view nor --size is given, so the run asks for all 24 views at the default size,
  // which is what needs the memory.
  std::vector<std::string> args = {program, "--render", "density", "--points", "1e6", "--out", dir / "out", "S"};
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which must not be changed or go away before
  // execv. Building the array ahead of the fork leaves the child with little more than system
  // calls to make.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Forked by hand because the limit has to be set between fork and exec: it then carries over
  // into the program while the test process keeps its own.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY), err = ::open(err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    ::dup2(in, 0);
    ::dup2(err, 2);
    // 300 << 20 is 314,572,800 bytes. Soft and hard limit are both set, so an ordinary process
    // cannot raise it again.
    struct rlimit limit{300 << 20, 300 << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // waitpid is repeated when a signal interrupts it. Giving up at that point would leave `status`
  // at 0, which reads as an exit with status 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test_support::file_text(err_path), "Error 7 at pgm-ctr: render density: Cannot allocate memory\n");
  EXPECT_TRUE(test_support::TempDir::list(dir / "out").empty());
#endif
}

TEST(DensityRun, ShowsAProgressBarOnATerminalAndClearsIt) {
  test_support::TempDir dir;
  test_support::TerminalStart start;
  // The pictures go straight into `dir`, so the list at the end also shows that nothing but the
  // picture was left there. The 3e7 points make the render last long enough for the bar to be
  // seen.
  start.args = {"--render", "density", "--view", "0", "--size", "64x40", "--points", "3e7", "--out", dir.path(), "S"};
  test_support::TerminalProgram program(start);
  const test_support::TerminalEnd end = program.wait(std::chrono::minutes(10));
  const std::string shown = program.shown();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << shown;
  // The carriage return in front takes the cursor back to the start of the line, so each drawing
  // of the bar replaces the one before.
  EXPECT_NE(shown.find("\rdensity picture ["), std::string::npos) << shown;
  EXPECT_NE(shown.find("] 100%"), std::string::npos) << shown;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\r');  // wiped: the terminal is left on a clean line
  EXPECT_EQ(test_support::TempDir::list(dir.path()),
            std::vector<std::string>{"CaseS_y0.00_p0.00_z1.00-density.png"});
}

// Options of one look given with the other, and values out of range: status 2 and one
// line that names the option (and the look).
TEST(DensityRun, RefusesCommandLinesThatMakeNoSense) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--render", "density", "--scale", "2", "S"}, "--scale does not go with --render density"},
      {{"--render", "density", "--format", "png", "S"}, "--format does not go with --render density"},
      {{"--gif", "--render", "density", "S"}, "--gif does not go with --render density"},
      {{"--render", "density", "--wav", "a.wav", "S"}, "--wav does not go with --render density"},
      {{"--render", "density", "--window", "S"}, "--window does not go with --render density"},
      {{"--render", "density", "--analyze", "S"}, "--analyze does not go with --render density"},
      {{"--render", "density", "--print-code", "S"}, "--print-code does not go with --render density"},
      {{"--render", "density", "--section", "z=0", "B"}, "--section does not go with --render density"},
      {{"--size", "640x400", "S"}, "--size goes with --render density"},
      {{"--render", "density", "--palette", "screen", "S"}, "--palette does not go with --render density"},
      {{"--render", "density", "--export", "t.csv", "S"}, "--export does not go with --render density"},
      {{"--render", "exact", "--colormap", "ink", "S"}, "--colormap goes with --render density"},
      {{"--tone", "log", "S"}, "--tone goes with --render density"},
      {{"--gamma", "2", "S"}, "--gamma goes with --render density"},
      {{"--depth", "16", "S"}, "--depth goes with --render density"},
      {{"--analyze", "--colormap", "ink", "S"}, "--colormap goes with --render density"},
      {{"--render", "sketch", "S"}, "--render must be exact or density, not 'sketch'"},
      {{"--render", "density", "--size", "8000x100", "S"}, "--size 8000x100: at most 7680 x 4800"},
      {{"--render", "density", "--size", "8x8", "S"}, "--size 8x8: at least 16 x 16"},
      {{"--render", "density", "--size", "640", "S"}, "--size needs WIDTHxHEIGHT"},
      {{"--render", "density", "--points", "0", "S"}, "--points needs a whole number from 1 to 1e11"},
      {{"--render", "density", "--points", "2.5", "S"}, "--points needs a whole number from 1 to 1e11"},
      {{"--render", "density", "--colormap", "jet", "S"}, "--colormap must be viridis, ember or ink"},
      {{"--render", "density", "--tone", "linear", "S"}, "--tone must be log or equalize"},
      {{"--render", "density", "--gamma", "9", "S"}, "--gamma needs a number from 0.2 to 5"},
      {{"--render", "density", "--depth", "12", "S"}, "--depth must be 8 or 16"},
      {{"--render", "density", "--fit", "tight", "S"}, "--fit must be attractor or exact, not 'tight'"},
      {{"--render", "density", "--margin", "0.5", "S"}, "--margin needs a number from 0 to 0.4"},
      {{"--render", "density", "--margin", "-0.1", "S"}, "--margin needs a number from 0 to 0.4"},
      {{"--fit", "exact", "S"}, "--fit goes with --render density"},
      {{"--margin", "0.1", "S"}, "--margin goes with --render density"},
      {{"--render", "density", "--view", "1,2,3,4", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--render", "density", "--view", "0,95", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--render", "density", "--view", "0,0,0", "S"}, "--view needs YAW[,PITCH[,ZOOM]]"},
      {{"--render", "density", "--view", "0", "--format", "png", "S"}, "--format does not go with --render density"},
  };
  // One directory serves all the cases, so a single look at it after the loop shows whether any
  // refused command wrote something.
  test_support::TempDir dir;
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    const auto end = run_in(dir, c.args);
    ASSERT_TRUE(end.exited) << label;
    EXPECT_EQ(end.exit_code, 2) << label;
    // Only the part that names the option and the reason is compared, so the words around it may
    // change without touching the table.
    EXPECT_NE(end.err.find(c.message), std::string::npos) << label << ": " << end.err;
    // The first line break must be the last character, which means exactly one line. For an empty
    // text both sides would be npos, so it is the message check above that rules out silence.
    EXPECT_EQ(end.err.find('\n'), end.err.size() - 1) << label << ": one line, " << end.err;
  }
  EXPECT_EQ(test_support::TempDir::list(dir.path()), std::vector<std::string>{});
}

// One --view means one view in both looks: the lit pixels of the exact view (colours 2..15,
// the attractor without its shadow) and of the density picture at the same angles are
// nearly the same set, and the density picture tilted the other way overlaps far less.
TEST(DensityRun, ADensityViewLinesUpWithTheExactViewOfTheSameAngles) {
  const explore::ViewAngles views[] = {{120, 30, 1}, {45, -20, 1.5}, {300, 60, 0.8}};
  flow::CoefficientTable a{};
  flow::decode_case_code(flow::catalogue_code("S"), a);
  // Taken once for all the views, as it depends on the flow and its start and not on the angles.
  const density::Survey survey = density::survey_attractor(a, render::start_point("S"), 4);
  density::Options o;
  // The same 320 x 200 as the exact view is rendered at below, because the two pictures are
  // compared pixel by pixel under one index.
  o.width = 320;
  o.height = 200;
  o.points = 4'000'000;
  o.trajectories = 4;
  // With the other framing the attractor would have another place and scale in the picture, and
  // the pixels would not match even at equal angles.
  o.fit = density::Fit::exact;  // the exact view's framing
  for (const auto& v : views) {
    const std::string label = std::to_string(v.yaw) + "," + std::to_string(v.pitch);
    const auto exact = explore::render_view(a, render::start_point("S"), v, 320, 200);
    ASSERT_TRUE(exact) << label;
    // Share of the pixels lit in both pictures among those lit in either one: 1 for equal sets, 0
    // for sets with nothing in common. For example 950 in both and 1000 in either give 0.95. Yaw
    // and zoom stay those of the view; the pitch alone is varied.
    auto overlap = [&](double pitch) {
      const density::ViewField d =
          density::render_field(a, survey, o, density::view_from_degrees(v.yaw, pitch, v.zoom));
      int both = 0, either = 0;
      for (std::size_t i = 0; i < exact->pixels.size(); ++i) {
        const bool e = exact->pixels[i] >= 2, lit = d.field.weight[i] > 0.5f;
        both += e && lit;
        either += e || lit;
      }
      // The cast comes before the division, since whole numbers would give 0 for all but equal
      // sets. Were both pictures dark, the result would be NaN and the comparisons below would
      // fail.
      return static_cast<double>(both) / either;
    };
    // The opposite pitch is the control: it shows that the high overlap comes from the right tilt
    // and not from any two pictures of this attractor covering much the same area. At 0.95 for the
    // same pitch, the mirrored one must stay below 0.85.
    const double same = overlap(v.pitch), mirrored = overlap(-v.pitch);
    EXPECT_GT(same, 0.9) << label;
    EXPECT_LT(mirrored, same - 0.1) << label;
  }
}

// --fit and --margin from the command line: the lit pixels (a colour brighter than the
// background in some channel; the shadow only darkens it) of the default picture lie at
// most half way into a margin of 5 % and fill one side to within it, with --margin 0.3
// at most half way into 30 %, and --fit exact frames the picture otherwise.
TEST(DensityRun, FitAndMarginFrameThePicture) {
  struct Box {
    // The bounds start inside out, so the first lit pixel sets all four. With no lit pixel `right`
    // stays below `left`, which the caller checks before using the box.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  };
  auto lit_box = [](const test_support::DecodedPng& png) {
    Box b;
    const base::RgbLevels bg = density::colormap_background(density::Colormap::viridis);
    // Brings the background to the 0 to 255 scale of the picture's 8-bit samples. The comparison
    // below allows one level more, so rounding does not make the background count as lit.
    const double ground[3] = {bg.red * 255, bg.green * 255, bg.blue * 255};
    for (int y = 0; y < static_cast<int>(png.height); ++y) {
      for (int x = 0; x < static_cast<int>(png.width); ++x) {
        // Rows follow each other with three samples to a pixel: at a width of 160, x = 2 and y = 1
        // start at (160 + 2) * 3 = 486.
        const std::size_t at = (static_cast<std::size_t>(y) * png.width + x) * 3;
        bool lit = false;
        for (int c = 0; c < 3; ++c) lit = lit || png.samples[at + c] > ground[c] + 1;
        if (!lit) continue;
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
    }
    return b;
  };
  struct {
    const char* label;
    std::vector<std::string> extra;
    double margin;  // < 0: exact framing
  } cases[] = {
      {"default", {}, 0.05}, {"--margin 0.3", {"--margin", "0.3"}, 0.3}, {"--fit exact", {"--fit", "exact"}, -1},
  };
  constexpr int w = 160, h = 100;
  // Filled by the default case and read by the --fit exact case, so the default must stay ahead of
  // it in the table.
  Box fitted;
  for (const auto& c : cases) {
    test_support::TempDir dir;
    std::vector<std::string> args = {"--render", "density", "--view", "30,20", "--size", "160x100",
                                     "--points", "400000", "--out", "out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("B");
    const auto end = run_in(dir, args);
    ASSERT_EQ(end.exit_code, 0) << c.label << ": " << end.err;
    const auto bytes = test_support::read_file(dir / "out/CaseB_y30.00_p20.00_z1.00-density.png");
    ASSERT_TRUE(bytes) << c.label;
    const auto png = test_support::decode_png_samples(*bytes);
    ASSERT_TRUE(png) << c.label;
    const Box b = lit_box(*png);
    ASSERT_GE(b.right, b.left) << c.label;
    // No margin is promised for this framing, so the box only has to differ from the default one,
    // and the checks of the margin are skipped.
    if (c.margin < 0) {
      // Framed otherwise: the exact view box leaves case B off-centre and small here.
      EXPECT_TRUE(b.left != fitted.left || b.top != fitted.top || b.right != fitted.right) << c.label;
      continue;
    }
    // An exact comparison of doubles is enough here, because both sides come from the same
    // literal.
    if (c.margin == 0.05) fitted = b;
    // Half the margin is the tolerance. For 0.05 the box must lie within 4 to 155 across and 2.5
    // to 96.5 down; for 0.3 within 24 to 135 and 15 to 84. The 1 is taken off on the far sides
    // because `right` and `bottom` are the last lit pixels themselves.
    EXPECT_GE(b.left, c.margin / 2 * w) << c.label;
    EXPECT_LE(b.right, (1 - c.margin / 2) * w - 1) << c.label;
    EXPECT_GE(b.top, c.margin / 2 * h) << c.label;
    EXPECT_LE(b.bottom, (1 - c.margin / 2) * h - 1) << c.label;
    // Only the fuller side counts, as the attractor's shape need not match the picture's and the
    // other side may stay emptier. The 1 is added because both ends of the box belong to it.
    const double fill = std::max((b.right - b.left + 1) / double(w), (b.bottom - b.top + 1) / double(h));
    // For the default, the fill must be above 1 - 0.1 - 0.06 = 0.84 and below 0.95; for a margin
    // of 0.3, above 0.34 and below 0.7. The lower bound catches a picture framed too small, the
    // upper one a margin that is ignored.
    EXPECT_GT(fill, 1 - 2 * c.margin - 0.06) << c.label;
    EXPECT_LT(fill, 1 - c.margin) << c.label;
  }
}

TEST(DensityRun, HelpDocumentsTheOptionsAndTheColourMaps) {
  test_support::TempDir dir;
  const auto end = run_in(dir, {"--help"});
  EXPECT_EQ(end.exit_code, 0);
  // Each entry is matched letter for letter in standard output, so renaming an option or its
  // placeholder in the help text means changing it here too.
  for (const char* word : {"--render LOOK", "--size WxH", "--points N", "--colormap NAME", "--tone CURVE",
                           "--gamma G", "--depth BITS", "--view YAW[,PITCH[,ZOOM]]", "--render density: that one density", "--colormap viridis",
                           "--colormap ember", "--colormap ink", "--tone equalize", "CaseS00-density.png",
                           "--fit HOW", "--margin F", "--fit exact"}) {
    EXPECT_NE(end.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace app
