// The run driver: the run on an in-memory machine, and whole runs of the real binary,
// whose pictures must match the recorded SHA-256 digests. The command line is tested in
// options_test.cpp, the file names in file_names_test.cpp, the encoder in
// tests/render/picture_encoder_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/bitmap_export.h"
#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "platform/files.h"
#include "platform/key_queue.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/program_break.h"
#include "platform/speaker.h"
#include "app/file_names.h"
#include "app/options.h"
#include "render/picture_encoder.h"
#include "render/pictures.h"
#include "app/run_driver.h"
#include "render/trajectory.h"
#include "render/trajectory_export.h"
#include "base/colour.h"
#include "support/components.h"
#include "support/test_support.h"
#include "support/program.h"

extern char** environ;

namespace app {

// The pipeline pieces the run tests drive directly.
using render::Bounds;
using render::initial_bounds;
using render::compute_view;
using render::update_bounds;
using render::PictureSet;
using render::start_point;
using render::integrate;
using render::StepCounts;
using render::View;
using render::DrawPoint;
using render::TrajectoryListener;
using render::PictureEncoder;
using render::EncodingRequest;
using render::EncodedPicture;
using render::encoding_threads;
namespace {

using test_support::TempDir;

// ---- SHA-256 ----

using test_support::sha256;

// The lengths are chosen for the padding. The digest works in 64-byte blocks and appends one
// marker byte and an 8-byte length, so the 56-character text needs 56 + 1 + 8 = 65 bytes and
// spills into a second block. A million bytes are exactly 15625 blocks, so there the padding fills
// a block of its own.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// ---- Shared data ----


void write_file(const std::string& path, const std::string& contents) {
  // Binary mode keeps the bytes as given, which matters for inputs holding a carriage return or an
  // ESC. The stream closes when the function returns, so a program started afterwards sees the
  // whole file.
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// File name -> SHA-256 of every picture of the 19 built-in cases.
const std::map<std::string, std::string>& picture_digests() {
  // Built once, on the first call, and shared by the tests from then on. Callers look names up
  // with at(), which throws for a name that is not in the list, so a misspelt picture name ends
  // the test instead of comparing with an empty digest.
  static const std::map<std::string, std::string> digests = [] {
    std::map<std::string, std::string> d;
    std::istringstream in(test_support::file_text(std::string(QUADFLOW_DATA_DIR) + "/picture_digests.txt"));
    // Each entry is a hash followed by a file name, separated by white space, hence the order of
    // the two reads. The map is keyed the other way round, by name.
    std::string hash, name;
    while (in >> hash >> name) d[name] = hash;
    return d;
  }();
  return digests;
}

// Holds for 0 to 99 only: 7 gives "07" and 23 gives "23", but 100 would give ":0", because '0' +
// 10 is the character after '9'.
std::string two_digits(int k) { return std::string{static_cast<char>('0' + k / 10), static_cast<char>('0' + k % 10)}; }

// Checks the reference data itself, since the picture tests are only as good as this list. 19
// cases of 24 pictures make 456 entries. With that size fixed, finding each expected name once
// also shows that there are no others. The three literal digests tie the data file to values kept
// in the code, so replacing the file alone is noticed.
TEST(PictureDigests, HoldAllPicturesOfTheNineteenCasesAndThePublicChecks) {
  const auto& d = picture_digests();
  ASSERT_EQ(d.size(), 456u);
  for (const auto& entry : flow::case_catalogue)
    for (int k = 0; k < 24; ++k)
      EXPECT_EQ(d.count("Case" + std::string(entry.letter) + two_digits(k) + ".bmp"), 1u) << entry.letter << k;
  EXPECT_EQ(d.at("CaseA00.bmp"), "fcdd0c53a7e77b57058e314f344c14a7e920360e2dd16434cb9a870a2cc055a2");
  EXPECT_EQ(d.at("CaseA13.bmp"), "58f2daecfe12ad5cf4536cbefdc5a6fa74bca409341e55b3007b4a6d5a522fe9");
  EXPECT_EQ(d.at("CaseS05.bmp"), "d936f85c44af83c32a792123493100add88e55987a3c7a4a14646ad845bb9595");
}

// ---- Running the binary ----

struct Outcome {
  bool exited = false;
  // The two meanings overlap as numbers, so a test has to look at `exited` before it reads this as
  // an exit status.
  int status = -1;  // exit status, or the signal
  std::string out, err;
};

// A run of the program with its standard streams in files: the shared starter, with
// never a real speaker, nor a window even where a display is named.
class Spawned {
 public:
  // stdin_path: the file to read as standard input; cwd: where to run ("" for here).
  Spawned(const std::vector<std::string>& args, const std::string& stdin_path,
          const std::string& capture_dir, const std::string& cwd = "")
      : program_(start_of(args, stdin_path, cwd), capture_dir) {}

  // Waits for the end (at most timeout_s, then ends the run) and collects its output.
  Outcome wait(int timeout_s = 600) {
    // A run that times out is recorded with ADD_FAILURE and not with a fatal assertion, because
    // those can only be used in functions returning void. The Outcome is still filled in and
    // returned, so the caller can print what the program had written so far.
    const test_support::ProgramEnd end = program_.wait(std::chrono::seconds(timeout_s));
    if (end.timed_out) ADD_FAILURE() << "the run did not end within " << timeout_s << " s";
    Outcome o;
    o.exited = end.exited;
    o.status = end.exited ? end.exit_code : end.signal;
    o.out = end.out;
    o.err = end.err;
    return o;
  }

 private:
  // Static because it runs in the constructor's initialiser list, before program_ exists.
  static test_support::ProgramStart start_of(const std::vector<std::string>& args,
                                             const std::string& stdin_path, const std::string& cwd) {
    test_support::ProgramStart start;
    // The two switches go in front of the test's own words. Behind them they could land after a
    // "--", where words are no longer options, or be taken as the missing value of a trailing
    // "--out".
    start.args = {"--silent", "--headless"};
    start.args.insert(start.args.end(), args.begin(), args.end());
    start.stdin_path = stdin_path;
    start.cwd = cwd;
    return start;
  }

  test_support::Program program_;
};

// The standard output of a complete run: the counts 1 to 24 and "Done".
std::string complete_run_output() {
  std::string text;
  // Each count has a space on both sides, so k = 1 gives " 1 \n" and k = 24 gives " 24 \n". The
  // tests compare the whole text, spaces included.
  for (int k = 1; k <= 24; ++k) text += " " + std::to_string(k) + " \n";
  return text + "Done\n";
}

// Checks that `dir` holds exactly the 24 pictures "Case" + part + NN + ".bmp" and that
// each one's digest is that of the built-in picture of `reference_letter`.
void expect_pictures(const std::string& dir, const std::string& part, const std::string& reference_letter,
                     const std::string& row) {
  // The full list is compared at once, so a file too many fails just as a missing one does. `part`
  // is the selection as it appears in file names, with escapes such as "%2F" already applied.
  std::vector<std::string> expected;
  for (int k = 0; k < 24; ++k) expected.push_back("Case" + part + two_digits(k) + ".bmp");
  std::sort(expected.begin(), expected.end());
  // A fatal assertion in a helper leaves the helper only. The calling test goes on, but the
  // pictures below are not read when the list is already wrong.
  ASSERT_EQ(TempDir::list(dir), expected) << row;
  for (int k = 0; k < 24; ++k) {
    const std::string bytes = test_support::file_text(dir + "/Case" + part + two_digits(k) + ".bmp");
    // 320 x 200 pixels at 4 bits are 32000 bytes. The headers take 54 bytes and the table of 16
    // colours 16 x 4 = 64, which makes 32118. The size is checked apart from the digest, so a
    // truncated file can be told from a wrong drawing.
    EXPECT_EQ(bytes.size(), 32118u) << row << ", picture " << k;
    EXPECT_EQ(sha256(bytes), picture_digests().at("Case" + reference_letter + two_digits(k) + ".bmp"))
        << row << ", picture " << k;
  }
}

// `selection` is what is typed on the command line and `letter` is what the file names show. They
// differ for "s", whose pictures are named CaseS00.bmp and so on.
struct CaseRun {
  const char* selection;
  const char* letter;
};

class BinaryCaseRun : public ::testing::TestWithParam<CaseRun> {};

// Standard input is /dev/null, so this also shows that input which has ended does not stop a run
// once its case is known: the 24 pictures and "Done" still come.
TEST_P(BinaryCaseRun, WritesTheTwentyFourExactPicturesAndTheCounts) {
  TempDir root;
  const std::string out = root / "pictures";  // created by the program
  Spawned run({"--out", out, GetParam().selection}, "/dev/null", root.path());
  const Outcome o = run.wait();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, complete_run_output());
  EXPECT_EQ(o.err, "");
  expect_pictures(out, GetParam().letter, GetParam().letter, GetParam().selection);
}

// The generator names each instance after its letter, so the two tests end in /A and /S. The
// lower-case "s" covers the folding of a typed letter to upper case.
INSTANTIATE_TEST_SUITE_P(PublicChecks, BinaryCaseRun,
                         ::testing::Values(CaseRun{"A", "A"}, CaseRun{"s", "S"}),
                         [](const auto& info) { return std::string(info.param.letter); });

// The rows differ only in the first character, so the pictures must match case S while the file
// names must not. It also pins the naming rule: '/' (0x2F) becomes "%2F" and the byte 0xE9 becomes
// "%E9", while printable characters that a file name can hold are left alone.
TEST(BinaryRun, CodesOnTheCommandLineAreUsedVerbatimAndNamedSafely) {
  // Case S's code, with any type letter, draws case S's pictures (the type letter is
  // never decoded, and a 31-character selection starts where S does).
  const std::string s_code = flow::catalogue_code("S");
  struct Row {
    std::string code;
    std::string name_part;
  };
  // The code's own '%' (coefficient -4) is printable and stays as it is.
  const std::string s_tail = "MCMMM%MMMMMWMMMMMMMWWWMMMMMMMM";
  const std::vector<Row> rows = {
      {"q" + s_code.substr(1), "q" + s_tail},
      {"/" + s_code.substr(1), "%2F" + s_tail},
      {"\xe9" + s_code.substr(1), "%E9" + s_tail},
  };
  TempDir root;
  // All three runs are started before the first is waited for, so they work side by side. Each has
  // its own output directory, which keeps their files apart.
  std::vector<std::unique_ptr<Spawned>> runs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A selection counts as a case code only at exactly 31 characters. With any other length the
    // program would go to its prompt and the row would test something else.
    ASSERT_EQ(rows[i].code.size(), 31u);
    // The "--" ends the options, so a code is taken as the selection whatever its first character
    // is.
    runs.push_back(std::make_unique<Spawned>(
        std::vector<std::string>{"--out", root / ("out" + std::to_string(i)), "--", rows[i].code},
        "/dev/null", root.path()));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Outcome o = runs[i]->wait();
    const std::string row = "code " + rows[i].name_part;
    ASSERT_TRUE(o.exited) << row;
    EXPECT_EQ(o.status, 0) << row;
    EXPECT_EQ(o.out, complete_run_output()) << row;
    EXPECT_EQ(o.err, "") << row;
    expect_pictures(root / ("out" + std::to_string(i)), rows[i].name_part, "S", row);
  }
  // Nothing was written outside the output directories.
  EXPECT_EQ(TempDir::list(root.path()), (std::vector<std::string>{"out0", "out1", "out2"}));
}

// Arithmetic that runs to infinity must not cost a picture or change the exit status. The notice
// on standard error comes from the much earlier moment at which the flow passes 1e8, during the
// survey.
TEST(BinaryRun, AFlowThatOverflowsStillFinishesItsTwentyFourPictures) {
  // dx/dt = 4x from 0.05: x passes the largest extended value near t = 2840, late in the
  // drawing phase, so the last points are not finite.
  const std::string code = "QMu" + std::string(28, 'M');
  TempDir root;
  Spawned run({"--out", root / "out", code}, "/dev/null", root.path());
  const Outcome o = run.wait();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << o.err;
  // The survey advances by 0.01 a step, so time 5.36 is step 536. Drawing begins only at time
  // 1000, long after that.
  EXPECT_EQ(o.out, complete_run_output());
  // x = 0.05 e^(4t) passes 1e8 at t = ln(2e9) / 4 = 5.36.
  EXPECT_EQ(o.err, "quadflow: the flow left every bound (|x|, |y|, |z| <= 1e8) at step 536, time 5.36; "
                   "the pictures are blank from there\n");
  // Only number and size are checked here, since there is no recorded digest for this flow.
  const auto files = TempDir::list(root / "out");
  ASSERT_EQ(files.size(), 24u);
  for (int k = 0; k < 24; ++k)
    EXPECT_EQ(test_support::file_text(root / ("out/Case" + code + two_digits(k) + ".bmp")).size(), 32118u) << k;
}

// --start 0,5,0 makes case A's code draw case A's pictures exactly.
TEST(BinaryRun, TheCodeOfCaseAFromCaseAsStartDrawsCaseAsPictures) {
  TempDir root;
  const std::string code = "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  Spawned run({"--start", "0,5,0", "--out", root / "out", code}, "/dev/null", root.path());
  const Outcome o = run.wait();
  ASSERT_TRUE(o.exited);
  ASSERT_EQ(o.status, 0) << o.err;
  for (int k = 0; k < 24; ++k) {
    const std::string name = "Case" + code + two_digits(k) + ".bmp";
    EXPECT_EQ(sha256(test_support::file_text(root / ("out/" + name))),
              picture_digests().at("CaseA" + two_digits(k) + ".bmp")) << k;
  }
}

// The GIF's and the WAV's directories are made when missing, as --out's is.
TEST(BinaryRun, TheDirectoriesOfTheGifTheWavAndTheExportAreMade) {
  TempDir root;
  // The relative paths resolve against the working directory, which is the last argument. The GIF
  // name is given without an extension and must be used as it is: the file is "turn", not
  // "turn.gif". "sound/deep" needs two levels made.
  Spawned run({"--gif=anim/turn", "--wav", "sound/deep/run.wav", "--export", "data/t.csv",
               "--points", "100", "S"},
              "/dev/null", root.path(), root.path());
  const Outcome o = run.wait();
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(TempDir::list(root / "anim"), std::vector<std::string>{"turn"});
  EXPECT_EQ(TempDir::list(root / "sound/deep"), std::vector<std::string>{"run.wav"});
  EXPECT_EQ(TempDir::list(root / "data"), std::vector<std::string>{"t.csv"});
  EXPECT_EQ(test_support::file_text(root / "anim/turn").substr(0, 6), "GIF89a");
}

// The .npy of --export loads in NumPy (Debian's python3-numpy) with the shape of the
// points drawn (--points) thinned by --every, and holds the CSV's values.
TEST(BinaryRun, TheExportLoadsInNumPyWithTheValuesOfTheCsv) {
  const char* python = "/usr/bin/python3";
  QUADFLOW_SKIP_IF_MISSING(test_support::missing_python_module("numpy"));
  TempDir root;
  // One run for each format, since a run takes a single export path. The runs share their
  // selection and options, so the two files should hold the same points and can be compared value
  // by value.
  for (const char* file : {"t.npy", "t.csv"}) {
    Spawned run({"--points", "5000", "--every", "7", "--export", file, "--out", "p", "S"}, "/dev/null",
                root.path(), root.path());
    const Outcome o = run.wait();
    ASSERT_TRUE(o.exited);
    ASSERT_EQ(o.status, 0) << o.err;
  }
  // 5000 points, every 7th from the first: 715 rows; t from 1000 on, a step of 0.001 apart.
  const std::string check =
      "import numpy as np\n"
      "a = np.load('t.npy')\n"
      "c = np.loadtxt('t.csv', delimiter=',', skiprows=1, dtype='<f8')\n"
      "assert a.dtype == np.dtype('<f8'), a.dtype\n"
      "assert a.shape == (715, 4), a.shape\n"
      "assert c.shape == a.shape, c.shape\n"
      "assert np.array_equal(a, c)\n"
      "assert abs(a[0, 0] - 1000.002) < 1e-4 and np.allclose(np.diff(a[:, 0]), 0.007, atol=1e-6)\n"
      "assert np.all(np.abs(a[:, 1:]) < 10)\n"
      "print('ok')\n";
  write_file(root / "check.py", check);
  const std::string out_path = root / "python.out";
  // Python's own messages go into the same file as its output, so a failed assert in the script
  // shows up in the test's message. The script prints "ok" only after its last check.
  const int status = std::system(("cd " + root.path() + " && " + python + " check.py > python.out 2>&1").c_str());
  EXPECT_EQ(status, 0) << test_support::file_text(out_path);
  EXPECT_EQ(test_support::file_text(out_path), "ok\n");
}

// The wording after the path is left open. Fixed are the report's frame, its single line, the name
// of the path in it, and an empty standard output, which shows that the run ended before the first
// picture was counted.
TEST(BinaryRun, AnOutputPathThatIsAFileIsAnErrorAndNothingIsWritten) {
  TempDir root;
  write_file(root / "taken", "not a directory");
  Spawned run({"--out", root / "taken", "A"}, "/dev/null", root.path());
  const Outcome o = run.wait();
  ASSERT_TRUE(o.exited);
  EXPECT_NE(o.status, 0);
  EXPECT_EQ(o.out, "");
  // rfind with position 0 can only match at the very start, so this is a test for a prefix.
  EXPECT_EQ(o.err.rfind("Error ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(" at pgm-ctr: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(root / "taken"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(test_support::file_text(root / "taken"), "not a directory");
  EXPECT_EQ(TempDir::list(root.path()), std::vector<std::string>{"taken"});
}

// Two things show in the expected texts. A bad selection on the command line is explained once and
// then repeated in the final error, while a bad key typed at the prompt only brings the prompt
// again. So "foo" with the input "t" gives two prompts, and the error names 'foo', not 't'.
TEST(BinaryRun, EndOfInputAtThePromptEndsWithAnError) {
  const std::string prompt = "Choose case to analyze (A-S): ";
  const std::string not_a_selection = "' is not a selection: give a case letter A to S or a 31-character case code";
  const std::string ended = "Error 62 at pgm-ctr: select_case: input ended before a case was chosen";
  struct Row {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
  };
  // One character more than a case code. Only a selection of this near-miss kind gets the remark
  // about its length, as the rows show.
  const std::string code32(32, 'M');
  const std::vector<Row> rows = {
      {{}, "", prompt + "\n", ended + "\n"},
      {{"T"}, "", prompt + "\n",
       "quadflow: 'T" + not_a_selection + "\n" + ended + " ('T' is not a selection)\n"},
      {{"x", "y"}, "", prompt + "\n",
       "quadflow: 'x y" + not_a_selection + "\n" + ended + " ('x y' is not a selection)\n"},
      {{"foo"}, "t", prompt + "\n" + prompt + "\n",
       "quadflow: 'foo" + not_a_selection + "\n" + ended + " ('foo' is not a selection)\n"},
      {{code32}, "", prompt + "\n",
       "quadflow: '" + code32 + not_a_selection + " (this one has 32 characters)\n" + ended + " ('" +
           code32 + "' is not a selection)\n"},
      // A colon in the selection is part of it, in the last line too.
      {{"a:b"}, "", prompt + "\n",
       "quadflow: 'a:b" + not_a_selection + "\n" + ended + " ('a:b' is not a selection)\n"},
      {{"all"}, "", prompt + "\n",
       "quadflow: 'all" + not_a_selection + " ('all' goes with --analyze)\n" + ended +
           " ('all' is not a selection)\n"},
      {{}, "t", prompt + "\n" + prompt + "\n", ended + "\n"},
  };
  // One directory serves all the rows, so the listing after the loop shows in one go that none of
  // the runs wrote a file.
  TempDir root;
  write_file(root / "input-empty", "");
  write_file(root / "input-t", "t");
  for (const Row& r : rows) {
    const std::string input = root / (r.input.empty() ? "input-empty" : "input-t");
    Spawned run(r.args, input, root.path(), root.path());
    const Outcome o = run.wait(120);
    const std::string row = std::to_string(r.args.size()) + " words, input \"" + r.input + "\"";
    ASSERT_TRUE(o.exited) << row;
    EXPECT_EQ(o.status, 1) << row;
    EXPECT_EQ(o.out, r.out) << row;
    EXPECT_EQ(o.err, r.err) << row;
  }
  EXPECT_EQ(TempDir::list(root.path()), (std::vector<std::string>{"input-empty", "input-t"}));
}

// Rows with a letter on the command line print no prompt, and rows that reach the prompt print it
// once for each attempt. The status is 0 in each of them: ESC is a normal way to end, unlike input
// that runs out, which gives 1.
TEST(BinaryRun, EscFromStandardInputEndsTheRunAtOnce) {
  struct Row {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  const std::vector<Row> rows = {
      {{"A"}, "\x1b", ""},
      {{"A"}, "ab\rq\x1b", ""},  // other keys do nothing; the ESC behind them ends it
      {{}, "s\x1b", "Choose case to analyze (A-S): \n"},
      {{}, "\x1b", "Choose case to analyze (A-S): \n"},  // ESC at the prompt ends with 0
      {{}, "t\x1b", "Choose case to analyze (A-S): \nChoose case to analyze (A-S): \n"},
      {{"abcdefgh"}, "\x1b", "Choose case to analyze (A-S): \n"},  // its line on standard error
  };
  for (const Row& r : rows) {
    // A new directory for each row, as each has its own input file. Finding only that file
    // afterwards shows that the ESC was acted on before the first picture.
    TempDir root;
    write_file(root / "input", r.input);
    Spawned run(r.args, root / "input", root.path(), root.path());
    const Outcome o = run.wait(120);
    ASSERT_TRUE(o.exited) << r.input.size();
    EXPECT_EQ(o.status, 0) << r.input.size();
    EXPECT_EQ(o.out, r.out) << r.input.size();
    // No message is expected when there is no argument or when it is a single letter. args.empty()
    // has to be tested first, because args[0] does not exist for an empty list.
    EXPECT_EQ(o.err, r.args.empty() || r.args[0].size() == 1 ? "" :
              "quadflow: '" + r.args[0] + "' is not a selection: give a case letter A to S or a "
              "31-character case code\n") << r.input.size();
    EXPECT_EQ(TempDir::list(root.path()), std::vector<std::string>{"input"}) << r.input.size();
  }
}

// The rows cover unknown options, a missing value, an empty value, a value for an option that
// takes none, and a bad letter behind a good one. In the last row a valid "--out d" comes before
// the unknown option, and the empty listing at the end shows that "d" was not created: the whole
// command line is read before anything is made.
TEST(BinaryRun, UsageErrorsGiveStatusTwoAndOneLine) {
  const std::vector<std::vector<std::string>> rows = {
      {"--bogus"}, {"-x"}, {"--out"}, {"A", "--out"}, {"--out="}, {"--help=yes"}, {"-hx"}, {"--out", "d", "--nope", "A"},
  };
  TempDir root;
  for (const auto& args : rows) {
    Spawned run(args, "/dev/null", root.path(), root.path());
    const Outcome o = run.wait(120);
    const std::string row = args.front() + (args.size() > 1 ? " " + args[1] : "");
    ASSERT_TRUE(o.exited) << row;
    EXPECT_EQ(o.status, 2) << row;
    EXPECT_EQ(o.out, "") << row;
    EXPECT_EQ(o.err.rfind("quadflow: ", 0), 0u) << row << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << row << ": " << o.err;
    EXPECT_EQ(o.err.back(), '\n') << row;
  }
  EXPECT_EQ(TempDir::list(root.path()), std::vector<std::string>{});
}

TEST(BinaryRun, HelpAndVersion) {
  TempDir root;
  Spawned help({"--help"}, "/dev/null", root.path(), root.path());
  const Outcome h = help.wait(60);
  ASSERT_TRUE(h.exited);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  // Only the first line and selected passages are fixed, so the wording of the rest can change
  // freely. The loop over the catalogue ensures that a case cannot be missing from the list in the
  // help.
  EXPECT_EQ(h.out.rfind("Usage: quadflow [OPTIONS] [--] [SELECTION]\n", 0), 0u);
  EXPECT_NE(h.out.find("  A  dx = y; dy = -x + y*z; dz = 1 - y^2\n"), std::string::npos) << h.out;
  for (const auto& entry : flow::case_catalogue)
    EXPECT_NE(h.out.find("\n  " + std::string(entry.letter) + "  dx ="), std::string::npos) << entry.letter;
  for (const char* text : {"--out DIR", "-h, --help", "--version", "Exit status", "%2F", "CaseS00.bmp",
                           "after '--'", "128 + N", "Ctrl+C"})
    EXPECT_NE(h.out.find(text), std::string::npos) << text;
  Spawned short_help({"-h"}, "/dev/null", root.path(), root.path());
  EXPECT_EQ(short_help.wait(60).out, h.out);

  Spawned version({"--version"}, "/dev/null", root.path(), root.path());
  const Outcome v = version.wait(60);
  EXPECT_EQ(v.status, 0);
  // QUADFLOW_VERSION is a string literal from the build and is joined to its neighbours by the
  // compiler.
  EXPECT_EQ(v.out, "quadflow " QUADFLOW_VERSION "\n");
  EXPECT_EQ(TempDir::list(root.path()), std::vector<std::string>{});
}

// ---- All cases through the library ----

class DrawAll final : public TrajectoryListener {
 public:
  explicit DrawAll(PictureSet& set) : set_(set) {}
  bool keep_going() override { return true; }
  void view_ready(const View& v) override { set_.set_view(v); }
  void draw(std::span<const DrawPoint> points) override { set_.draw(points); }

 private:
  PictureSet& set_;
};

TEST(LibraryRun, EveryBuiltInCaseGivesItsTwentyFourExactPictures) {
  // file name -> digest, per case, each case in its own thread.
  std::vector<std::map<std::string, std::string>> results(flow::case_catalogue.size());
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < flow::case_catalogue.size(); ++c) {
    // The index is captured by value because the loop goes on changing its variable while the
    // threads run. The results are captured by reference.
    threads.emplace_back([c, &results] {
      const std::string letter = flow::case_catalogue[c].letter;
      flow::CoefficientTable table{};
      flow::decode_case_code(flow::case_catalogue[c].code, table);
      PictureSet pictures(24, 1);
      DrawAll drawing(pictures);
      // A thread makes no assertions and just returns on failure. Its map then stays empty, and
      // the check for 24 entries after the join reports the case.
      if (!integrate(table, start_point(letter), drawing)) return;
      platform::MemoryFileSystem fs;
      for (int k = 0; k < 24; ++k) {
        const std::string name = picture_file_name(letter, static_cast<std::int16_t>(k));
        auto opened = fs.open_for_output(name, "save_bitmap " + name);
        auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
        // save_bitmap and commit return a status that is true when there was an error, so these
        // tests read "if it failed, leave".
        if (bitmap::save_bitmap(bitmap::Image{320, 200, pictures.image(k).data()}, file)) return;
        if (file.commit()) return;
      }
      for (const auto& [name, bytes] : fs.files()) results[c][name] = sha256(bytes);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t c = 0; c < flow::case_catalogue.size(); ++c) {
    const std::string letter = flow::case_catalogue[c].letter;
    ASSERT_EQ(results[c].size(), 24u) << "case " << letter;
    for (const auto& [name, digest] : results[c]) EXPECT_EQ(digest, picture_digests().at(name)) << name;
  }
}

// ---- The run on an in-memory machine ----

// Gives ESC once the file system holds `files` pictures, nothing before.
class EscAfterFiles final : public platform::Keyboard {
 public:
  // Takes a reference to the test's pointer, not a copy, so the test can still change it after the
  // keyboard has gone into the machine. While the pointer is null no key is given. The pointer
  // variable must live as long as the keyboard.
  EscAfterFiles(const platform::MemoryFileSystem*& fs, std::size_t files) : fs_(fs), files_(files) {}
  std::string poll_key() override { return fs_ && fs_->files().size() >= files_ ? "\x1b" : ""; }
  void wait_for_key(int) override {}
  bool at_end() override { return false; }

 private:
  const platform::MemoryFileSystem*& fs_;
  std::size_t files_;
};

// The flush brings buffered text into the file before it is read from the start. The characters
// are read as int because EOF lies outside the range of char. The caller still owns the file and
// closes it.
std::string console_text(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

// The keyboard starts giving ESC at three files, and the driver must notice it before it saves a
// fourth: frame_index is then 3 and the files are 0 to 2. The steps are not shortened, so the
// recorded digests apply.
TEST(MachineRun, EscBeforePictureThreeLeavesFilesZeroToTwo) {
  const platform::MemoryFileSystem* fs = nullptr;
  auto files = std::make_unique<platform::MemoryFileSystem>();
  fs = files.get();
  std::FILE* console = std::tmpfile();
  ASSERT_TRUE(console);
  {
    // The machine takes over the file system, so the raw pointer kept by the test is good only
    // inside this block. The checks on the files therefore come before the closing brace, and the
    // pointer is set to null there.
    platform::Machine machine(std::make_unique<EscAfterFiles>(fs, 3), platform::make_silent_speaker(),
                              std::move(files), console);
    Options options;
    options.selection = "A";
    options.out_dir = "pictures";
    app::Run program(machine, options);
    EXPECT_EQ(program.execute(), exit_ok);
    EXPECT_EQ(program.selection(), "A");
    EXPECT_EQ(program.frame_index(), 3);
    ASSERT_EQ(fs->files().size(), 3u);
    for (int k = 0; k < 3; ++k) {
      const std::string name = "CaseA" + two_digits(k) + ".bmp";
      ASSERT_EQ(fs->files().count("pictures/" + name), 1u) << name;
      EXPECT_EQ(sha256(fs->files().at("pictures/" + name)), picture_digests().at(name)) << name;
    }
    EXPECT_TRUE(test_support::all_background(machine.screen()));  // ESC clears the screen
    fs = nullptr;
  }
  EXPECT_EQ(console_text(console), " 1 \n 2 \n 3 \n");
  std::fclose(console);
}

// The first picture needs 32118 bytes and the disk takes 20000, so the save breaks off in the
// middle. The error has to go to standard error and to the screen, the partial file has to vanish,
// and its count must not be printed.
TEST(MachineRun, AFailedSaveIsReportedWithItsFileAndNothingIsKept) {
  auto files = std::make_unique<platform::MemoryFileSystem>(20000);  // full after 20000 bytes
  const platform::MemoryFileSystem* fs = files.get();
  std::FILE* console = std::tmpfile();
  ASSERT_TRUE(console);
  {
    platform::Machine machine(platform::make_scripted_keyboard({}), platform::make_silent_speaker(),
                              std::move(files), console);
    Options options;
    options.selection = "s";
    app::Run program(machine, options);
    ::testing::internal::CaptureStderr();
    const int status = program.execute();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, exit_error);
    const std::string report = "Error 61 at pgm-ctr: save_bitmap CaseS00.bmp: No space left on device";
    EXPECT_EQ(err, report + "\n");
    EXPECT_TRUE(fs->files().empty());
    EXPECT_EQ(fs->open_count(), 0);
    // A screen row holds 40 characters (320 pixels at 8 each), so the row ends just after
    // "CaseS00" and the rest of the report is not compared.
    EXPECT_EQ(test_support::row_text(machine.screen(), 1), report.substr(0, 40));
  }
  EXPECT_EQ(console_text(console), "");  // no count for a picture that was not saved
  std::fclose(console);
}

// ---- Whole runs on an in-memory machine with a shortened integration ----

constexpr StepCounts short_run{2000, 6000};

// A keyboard with no key ever pressed; the `break_at`-th poll or wait requests a break by
// signal `signal_number` (0: never), as a signal arriving at that moment would.
class QuietKeyboard final : public platform::Keyboard {
 public:
  QuietKeyboard(int break_at, int signal_number) : break_at_(break_at), signal_(signal_number) {}
  std::string poll_key() override {
    tick();
    return {};
  }
  void wait_for_key(int) override { tick(); }
  bool at_end() override { return false; }

 private:
  void tick() {
    // Polls and waits share one counter, which is 1 at the first call, so a break_at of 0 never
    // matches. The comparison is for equality, so the break is requested once and not again at
    // later calls.
    if (++calls_ == break_at_) platform::request_break(signal_);
  }
  int break_at_, signal_, calls_ = 0;
};

// The disk of a test: the memory file system, which may request a break when the
// picture of a given path is opened.
class BreakingFiles final : public platform::FileSystem {
 public:
  BreakingFiles(platform::MemoryFileSystem& inner, std::string break_path, int signal_number)
      : inner_(inner), break_path_(std::move(break_path)), signal_(signal_number) {}
  std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> open_for_output(
      const std::string& path, const std::string& where) override {
    // The break is requested first, yet the file is still opened and written as usual. The picture
    // being saved is therefore completed, and the run ends after it.
    if (path == break_path_) platform::request_break(signal_);
    return inner_.open_for_output(path, where);
  }
  platform::Status make_directories(const std::string& path, const std::string& where) override {
    return inner_.make_directories(path, where);
  }

 private:
  platform::MemoryFileSystem& inner_;
  std::string break_path_;
  int signal_;
};

// A forwarding file system, so that the test keeps the memory one after the machine.
class SharedFiles final : public platform::FileSystem {
 public:
  explicit SharedFiles(platform::FileSystem& inner) : inner_(inner) {}
  std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> open_for_output(
      const std::string& path, const std::string& where) override {
    return inner_.open_for_output(path, where);
  }
  platform::Status make_directories(const std::string& path, const std::string& where) override {
    return inner_.make_directories(path, where);
  }

 private:
  platform::FileSystem& inner_;
};

struct Result {
  int status;
  std::string console;
  std::string errors;  // standard error
};

class ShortRun : public ::testing::Test {
 protected:
  // A break left over from one test would end the next run at its first check.
  void TearDown() override { platform::clear_break(); }

  // Performs one short run and collects what it printed. The machine lives in an inner block, so
  // it is gone before the console file is read and closed. `files` is only borrowed and keeps the
  // pictures for the test. events_ holds the sounds of the latest run only.
  Result run(const std::string& selection, platform::FileSystem& files,
             std::unique_ptr<platform::Keyboard> keyboard = nullptr) {
    if (!keyboard) keyboard = std::make_unique<QuietKeyboard>(0, 0);
    events_.clear();
    auto speaker = std::make_unique<test_support::RecordingSpeaker>(&events_);
    std::FILE* console = std::tmpfile();
    Result result{};
    {
      platform::Machine machine(std::move(keyboard), std::move(speaker),
                                std::make_unique<SharedFiles>(files), console);
      Options options;
      options.selection = selection;
      options.out_dir = "out";
      options.steps = short_run;
      // Applied last, so a test can override the defaults set above. It stays in force for later
      // runs of the same test until it is assigned again.
      if (adjust_) adjust_(options);
      app::Run program(machine, options);
      ::testing::internal::CaptureStderr();
      result.status = program.execute();
      result.errors = ::testing::internal::GetCapturedStderr();
    }
    result.console = console_text(console);
    std::fclose(console);
    return result;
  }

  // How often the speaker was stopped, or drained.
  int count(test_support::RecordingSpeaker::Event::Kind kind) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [&](const auto& e) { return e.kind == kind; }));
  }
  int stops() const { return count(test_support::RecordingSpeaker::Event::stopped); }
  int drains() const { return count(test_support::RecordingSpeaker::Event::drained); }

  // Builds the key under which the memory disk holds a picture, so the directory has to match the
  // out_dir set in run().
  static std::string picture(const std::string& selection, int k) {
    return path_in("out", picture_file_name(selection, static_cast<std::int16_t>(k)));
  }

  std::vector<test_support::RecordingSpeaker::Event> events_;
  std::function<void(Options&)> adjust_;  // changes the options of the next runs
};

// With 'M' as 0, 'k' as 3 and 'C' as -1, the squares row is dx/dt = 3x^2, and likewise for y and
// z. From 0.05 that gives x = 0.05 / (1 - 0.15t), infinite at t = 6.67, well inside the survey.
// The damped row is dx/dt = -x and so on, shrinking towards the origin. In both cases the view has
// little or nothing to scale to, and 24 pictures of full size must come all the same.
TEST_F(ShortRun, FlowsThatSettleOrBlowUpStillGiveAll24Pictures) {
  const struct {
    const char* row;
    std::string code;
    bool leaves;  // the flow leaves every bound
  } rows[] = {
      {"every coefficient 0: a box of zero size", std::string("Q") + std::string(30, 'M'), false},
      {"every coefficient 17.8: blows up at once", std::string("Q") + std::string(30, '\xff'), true},
      {"every coefficient -7.6", std::string(31, '\x01'), true},
      {"squares: infinite before the box takes a point", "QMMkMMMMMMMMMMMMMkMMMMMMMMMMMMk", true},
      {"damped: settles on the origin", "QMCMMMMMMMMMMMMMCMMMMMMMMMMMMCM", false},
      {"bytes a file name must not hold", "Q/%2F\\<>:\"|?*" + std::string(18, 'M'), true},
      {"case A", "A", false},
  };
  for (const auto& r : rows) {
    platform::MemoryFileSystem disk;
    const Result result = run(r.code, disk);
    EXPECT_EQ(result.status, exit_ok) << r.row << ": " << result.errors;
    // No error report; a flow that leaves every bound says so in one line.
    if (r.leaves) {
      EXPECT_EQ(result.errors.rfind("quadflow: the flow left every bound", 0), 0u) << r.row << ": " << result.errors;
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << r.row;
    } else {
      EXPECT_EQ(result.errors, "") << r.row;
    }
    EXPECT_EQ(disk.files().size(), 24u) << r.row;
    for (int k = 0; k < 24; ++k) {
      const auto file = disk.files().find(picture(r.code, k));
      ASSERT_NE(file, disk.files().end()) << r.row << ": picture " << k;
      EXPECT_EQ(file->second.size(), 32118u) << r.row << ": picture " << k;
    }
    EXPECT_NE(result.console.find(" 24 \nDone"), std::string::npos) << r.row << ": " << result.console;
    // Drained exactly once, at the end of the run.
    EXPECT_EQ(drains(), 1) << r.row;
  }
}

// A first run on a disk without a limit supplies the reference, because the recorded digests do
// not fit a shortened integration. The limited disk holds 3 x 32118 + 20000 = 116354 bytes, so
// pictures 0 to 2 fit and picture 3 fails part way.
TEST_F(ShortRun, DiskFullMidPictureKeepsThePicturesBeforeAndLeavesNoPartialFile) {
  platform::MemoryFileSystem full_disk;
  ASSERT_EQ(run("A", full_disk).status, exit_ok);

  // Room for three pictures and part of the fourth.
  platform::MemoryFileSystem disk(3 * 32118 + 20000);
  const Result result = run("A", disk);
  EXPECT_EQ(result.status, exit_error);
  EXPECT_EQ(result.errors,
            "Error 61 at pgm-ctr: save_bitmap out/CaseA03.bmp: No space left on device\n");
  EXPECT_EQ(disk.open_count(), 0);
  ASSERT_EQ(disk.files().size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(disk.files().at(picture("A", k)), full_disk.files().at(picture("A", k))) << k;
  }
  // The bytes of the broken-off picture have been given back: 96354 remain in use.
  EXPECT_EQ(disk.used_bytes(), 3 * 32118);
  EXPECT_EQ(result.console, " 1 \n 2 \n 3 \n");
}

// Ties each system error to the number in the report: a path that is not a directory gives 76, a
// read-only disk or a refused permission 70, a name that is too long 64. Failures of the directory
// name "out", those of a file name the picture.
TEST_F(ShortRun, FailingOutputGivesTheErrorReportAndWritesNothing) {
  const struct {
    const char* row;
    bool directories;  // the directory fails, else the file
    int err;
    const char* report;
  } rows[] = {
      {"directory path not found", true, ENOTDIR,
       "Error 76 at pgm-ctr: open_for_output out: Not a directory\n"},
      {"directory read-only", true, EROFS,
       "Error 70 at pgm-ctr: open_for_output out: Read-only file system\n"},
      {"file permission denied", false, EACCES,
       "Error 70 at pgm-ctr: save_bitmap out/CaseA00.bmp: Permission denied\n"},
      {"file name too long", false, ENAMETOOLONG,
       "Error 64 at pgm-ctr: save_bitmap out/CaseA00.bmp: File name too long\n"},
  };
  for (const auto& r : rows) {
    platform::MemoryFileSystem disk;
    if (r.directories) {
      disk.fail_directories_with(r.err);
    } else {
      disk.fail_opens_with(r.err);
    }
    const Result result = run("A", disk);
    EXPECT_EQ(result.status, exit_error) << r.row;
    EXPECT_EQ(result.errors, r.report) << r.row;
    EXPECT_TRUE(disk.files().empty()) << r.row;
    EXPECT_EQ(disk.open_count(), 0) << r.row;
  }
}

// The expected statuses are 128 + 2 = 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP. In the
// last row the break comes as picture 5 is opened. That picture is still finished, so 0 to 5 make
// six files.
TEST_F(ShortRun, ABreakEndsTheRunWith128PlusItsSignalAndStopsTheSound) {
  const struct {
    const char* row;
    std::string selection;
    int break_at;  // poll or wait of the keyboard at which the signal comes, 0: by the files
    int signal_number;
    std::size_t pictures;  // written before the run ended
  } rows[] = {
      {"at the prompt", "", 3, SIGINT, 0},
      {"while integrating", "A", 2, SIGTERM, 0},
      {"while saving picture 5", "A", 0, SIGHUP, 6},
  };
  for (const auto& r : rows) {
    // TearDown runs only after the whole test, so the break of one row has to be cleared here
    // before the next.
    platform::clear_break();
    platform::MemoryFileSystem disk;
    BreakingFiles files(disk, picture(r.selection, 5), r.signal_number);
    const Result result =
        run(r.selection, files, std::make_unique<QuietKeyboard>(r.break_at, r.signal_number));
    EXPECT_EQ(result.status, 128 + r.signal_number) << r.row;
    EXPECT_EQ(result.errors, "") << r.row;
    EXPECT_EQ(disk.files().size(), r.pictures) << r.row;
    EXPECT_EQ(disk.open_count(), 0) << r.row;
    // The sound is stopped first, then drained (which writes a recording).
    EXPECT_EQ(stops(), 1) << r.row;
    EXPECT_EQ(drains(), 1) << r.row;
    // Must be fatal: with fewer than two events, size() - 2 would wrap round and index far outside
    // the vector.
    ASSERT_GE(events_.size(), 2u) << r.row;
    EXPECT_EQ(events_[events_.size() - 2].kind, test_support::RecordingSpeaker::Event::stopped) << r.row;
    EXPECT_EQ(events_.back().kind, test_support::RecordingSpeaker::Event::drained) << r.row;
  }
}


// Keys typed while the pictures are saved are all read at the next poll: an ESC behind
// eight other keys, typed during the saving of picture 0, ends the run before picture 1.
TEST(MachineRun, KeysTypedBeforeEscAreAllReadAtTheNextPoll) {
  auto keys = std::make_shared<platform::KeyQueue>();
  auto files = std::make_unique<platform::MemoryFileSystem>();
  const platform::MemoryFileSystem* fs = files.get();
  int beeps = 0;
  auto speaker = std::make_unique<test_support::RecordingSpeaker>(nullptr, [&] {
    if (++beeps > 1) return;
    for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h", "\x1b"}) keys->push(key);
  });
  platform::Machine machine(platform::make_queue_keyboard(keys), std::move(speaker), std::move(files),
                            nullptr);
  Options options;
  options.selection = "S";
  options.steps = short_run;
  app::Run program(machine, options);
  EXPECT_EQ(program.execute(), exit_ok);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(program.frame_index(), 1);
  EXPECT_EQ(fs->files().size(), 1u);
}

// A flow that leaves every bound says so in one line, with the step and the time; its
// pictures and its status stay as they were.
TEST_F(ShortRun, AFlowThatLeavesEveryBoundSaysWhereInOneLine) {
  const struct {
    const char* row;
    std::string code;
    std::string err;
  } rows[] = {
      {"case A stays bounded", "A", ""},
      {"a box of zero size stays bounded", std::string("Q") + std::string(30, 'M'), ""},
      // dx/dt = 4x from 0.05 passes 1e8 at t = ln(2e9) / 4 = 5.36, in the survey.
      {"dx/dt = 4x", "QMu" + std::string(28, 'M'),
       "quadflow: the flow left every bound (|x|, |y|, |z| <= 1e8) at step 536, time 5.36; the "
       "pictures are blank from there\n"},
  };
  for (const auto& r : rows) {
    platform::MemoryFileSystem disk;
    const Result result = run(r.code, disk);
    EXPECT_EQ(result.status, exit_ok) << r.row;
    EXPECT_EQ(result.errors, r.err) << r.row;
    EXPECT_EQ(disk.files().size(), 24u) << r.row;
  }
  // Leaving in the drawing phase: the step counts on past the survey at a tenth of the step.
  adjust_ = [](Options& o) { o.start = flow::Point{0, 0, 0}; };
  platform::MemoryFileSystem disk;
  // dx/dt = 1 + x^2 from 0: x = tan(t) passes 1e8 just before t = pi / 2.
  const Result result = run("QWMWMMMMMMMMMMMMMMMMMMMMMMMMMMM", disk);
  EXPECT_NE(result.errors.find("at step 158, time 1.58;"), std::string::npos) << result.errors;
}

// --export: the drawn points, every k-th of them, as CSV and as .npy holding the same
// float64 values; the header of the .npy gives their shape.
TEST_F(ShortRun, ExportWritesTheDrawnTrajectoryAsCsvAndNpy) {
  constexpr int every = 3;
  // 6000 - 2000 - 1 = 3999 points are drawn. Rounding up with every = 3 gives (3999 + 2) / 3 =
  // 1333 rows.
  const std::int64_t drawn = short_run.total - short_run.survey - 1;
  const std::int64_t rows = (drawn + every - 1) / every;
  platform::MemoryFileSystem disk;
  for (const char* path : {"data/t.csv", "data/t.npy"}) {
    adjust_ = [path](Options& o) {
      o.export_path = path;
      o.export_every = every;
    };
    ASSERT_EQ(run("S", disk).status, exit_ok) << path;
  }
  ASSERT_EQ(disk.files().count("data/t.csv"), 1u);
  ASSERT_EQ(disk.files().count("data/t.npy"), 1u);
  std::istringstream csv(disk.files().at("data/t.csv"));
  const std::string npy = disk.files().at("data/t.npy");
  const std::string header = render::npy_header(rows);
  // A row is four float64 values, 4 x 8 = 32 bytes, placed straight after the header.
  ASSERT_EQ(npy.size(), header.size() + static_cast<std::size_t>(rows) * 32);
  EXPECT_EQ(npy.substr(0, header.size()), header);
  EXPECT_EQ(header.size() % 64, 0u);
  EXPECT_NE(header.find("'shape': (" + std::to_string(rows) + ", 4)"), std::string::npos) << header;
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line, "t,x,y,z");
  std::int64_t row = 0;
  for (; std::getline(csv, line); ++row) {
    // Fatal, since a surplus CSV line would make the copy below read past the end of the .npy
    // text.
    ASSERT_LT(row, rows);
    double from_npy[4];
    // Copied out because the bytes of a string need not be aligned for a double.
    std::memcpy(from_npy, npy.data() + header.size() + row * 32, 32);
    std::istringstream fields(line);
    std::string field;
    for (int c = 0; c < 4 && std::getline(fields, field, ','); ++c) {
      EXPECT_EQ(std::strtod(field.c_str(), nullptr), from_npy[c]) << "row " << row << " column " << c;
    }
    // The first drawn point is step survey + 2. Row 0 is step 2002, at time 20 + 2 x 0.001 =
    // 20.002, and the last row, 1332, is step 2002 + 3 x 1332 = 5998, still within the 6000.
    const auto step = static_cast<std::int32_t>(short_run.survey + 2 + row * every);
    EXPECT_EQ(from_npy[0], static_cast<double>(render::step_time(step, short_run))) << "row " << row;
  }
  EXPECT_EQ(row, rows);
}

// --palette screen: the files' colour tables are the screen's colours; by default the
// bitmaps keep the fixed table (the digests hold them).
TEST_F(ShortRun, PaletteScreenGivesTheFilesTheScreensColours) {
  platform::MemoryFileSystem disk;
  adjust_ = [](Options& o) {
    o.palette = FilePalette::screen;
    o.format = PictureFormat::both;
    o.gif = true;
  };
  ASSERT_EQ(run("S", disk).status, exit_ok);
  const auto palette = base::read_palette_data(base::palette_data);
  const std::string bmp = disk.files().at("out/CaseS00.bmp");
  const std::string gif = disk.files().at("out/CaseS.gif");
  const std::string png = disk.files().at("out/CaseS00.png");
  // The four letters are the chunk's type and the colours follow directly, hence the + 4 in the
  // offsets below.
  const auto plte = png.find("PLTE");
  ASSERT_NE(plte, std::string::npos);
  for (int i = 0; i < 16; ++i) {
    const base::Rgb c = base::ega_colour(palette[i]);
    // char may be signed, so without the cast a colour value above 127 would compare as negative.
    const auto byte = [](const std::string& s, std::size_t at) { return static_cast<std::uint8_t>(s[at]); };
    EXPECT_EQ(byte(bmp, 54 + 4 * i), c.blue) << i;  // blue, green, red, 0
    EXPECT_EQ(byte(bmp, 55 + 4 * i), c.green) << i;
    EXPECT_EQ(byte(bmp, 56 + 4 * i), c.red) << i;
    EXPECT_EQ(byte(gif, 13 + 3 * i), c.red) << i;  // after the 13-byte screen descriptor
    EXPECT_EQ(byte(gif, 14 + 3 * i), c.green) << i;
    EXPECT_EQ(byte(gif, 15 + 3 * i), c.blue) << i;
    EXPECT_EQ(byte(png, plte + 4 + 3 * i), c.red) << i;
  }
  // The same run with the file palette differs only in the colour tables.
  platform::MemoryFileSystem plain;
  // Replaces the earlier function as a whole, so the palette is back at its default here and no
  // GIF is asked for.
  adjust_ = [](Options& o) { o.format = PictureFormat::both; };
  ASSERT_EQ(run("S", plain).status, exit_ok);
  const std::string file_bmp = plain.files().at("out/CaseS00.bmp");
  // The bitmap's colour table lies from byte 54 to 117 (16 entries of 4 bytes). The headers before
  // it and the pixels from 118 on must be the same with either palette.
  EXPECT_EQ(file_bmp.substr(118), bmp.substr(118));
  EXPECT_EQ(file_bmp.substr(0, 54), bmp.substr(0, 54));
  EXPECT_EQ(static_cast<std::uint8_t>(file_bmp[54]), bitmap::file_colour_table[0].blue);
}

// ---- Start-up values ----

TEST(StartUp, StartPointAndPalette) {
  const flow::Point a = start_point("A");
  EXPECT_EQ(a.x, 0.0L);
  EXPECT_EQ(a.y, 5.0L);
  EXPECT_EQ(a.z, 0.0L);
  const long double s = 0.0500000007450580596923828125L;  // 0.05 as a 32-bit float
  for (const std::string& selection : {std::string("B"), std::string("S"), std::string(flow::catalogue_code("A"))}) {
    const flow::Point p = start_point(selection);
    EXPECT_EQ(p.x, s) << selection;
    EXPECT_EQ(p.y, s) << selection;
    EXPECT_EQ(p.z, s) << selection;
  }
  EXPECT_EQ(base::read_palette_data(base::palette_data),
            (std::array<int, 16>{17, 24, 0, 32, 48, 56, 38, 46, 6, 14, 39, 20, 28, 62, 55, 63}));
}

// ---- Ending a run from a window ----

using platform::EndRequest;

// A run whose keys come from a queue, as from a window, with files kept in memory.
struct QueuedRun {
  std::shared_ptr<platform::KeyQueue> keys = std::make_shared<platform::KeyQueue>();
  // Points into the file system owned by `machine`, so it is valid as long as the machine is.
  platform::MemoryFileSystem* files = nullptr;
  std::unique_ptr<platform::Machine> machine;
  std::vector<std::string> chosen;

  QueuedRun() {
    auto fs = std::make_unique<platform::MemoryFileSystem>();
    files = fs.get();
    machine = std::make_unique<platform::Machine>(platform::make_queue_keyboard(keys),
                                                  platform::make_silent_speaker(), std::move(fs),
                                                  nullptr);
  }

  // Each call makes a new Run on the same machine. Keys that were not taken stay in the queue, and
  // `chosen` gathers the case names in the order they are reported.
  int execute(const std::string& selection) {
    Options options;
    options.selection = selection;
    Run program(*machine, options);
    program.on_case_chosen([this](const std::string& s) { chosen.push_back(s); });
    return program.execute();
  }
};

TEST(RunEndRequest, EndsThePromptOrTheRunWithItsStatus) {
  const struct {
    const char* name;
    std::string selection;
    EndRequest why;
    int status;
    std::vector<std::string> chosen;
  } rows[] = {
      {"window closed at the prompt", "", EndRequest::closed, exit_ok, {}},
      {"interrupted at the prompt", "", EndRequest::interrupted, exit_interrupted, {}},
      {"window closed during the run", "s", EndRequest::closed, exit_ok, {"S"}},
      {"interrupted during the run", "s", EndRequest::interrupted, exit_interrupted, {"S"}},
  };
  for (const auto& row : rows) {
    QueuedRun run;
    // Requested before the run starts, so it is already waiting when the driver first looks at the
    // keyboard. With a selection on the command line the case is still reported as chosen, as "S"
    // for "s", but no picture is saved.
    run.keys->request_end(row.why);
    EXPECT_EQ(run.execute(row.selection), row.status) << "row " << row.name;
    EXPECT_EQ(run.chosen, row.chosen) << "row " << row.name;
    EXPECT_TRUE(run.files->files().empty()) << "row " << row.name;
    EXPECT_EQ(run.files->open_count(), 0) << "row " << row.name;
  }
}

// 't' is not a case and the carriage return chooses nothing, so both are passed over at the
// prompt. 'b' is reported as "B" without needing Enter, and the ESC then ends the run before its
// first picture.
TEST(RunEndRequest, KeysTypedAtThePromptChooseTheCaseAndEscEndsTheRun) {
  QueuedRun run;
  for (const char* key : {"t", "\x0d", "b", "\x1b"}) run.keys->push(key);
  EXPECT_EQ(run.execute(""), exit_ok);
  EXPECT_EQ(run.chosen, std::vector<std::string>{"B"});
  EXPECT_TRUE(run.files->files().empty());
  EXPECT_EQ(run.machine->keyboard().poll_key(), "");  // every key was taken
}

// The prompt takes keys one at a time and stops at the ESC. The 'b' behind it must neither choose
// a case nor be lost from the queue.
TEST(RunEndRequest, EscAtThePromptEndsTheProgramWithStatusZero) {
  QueuedRun run;
  for (const char* key : {"t", "\x1b", "b"}) run.keys->push(key);
  EXPECT_EQ(run.execute(""), exit_ok);
  EXPECT_TRUE(run.chosen.empty());
  EXPECT_TRUE(run.files->files().empty());
  EXPECT_EQ(run.machine->keyboard().poll_key(), "b");  // nothing after the ESC was taken
}

}  // namespace
}  // namespace app
