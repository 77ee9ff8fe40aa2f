// Replays the fuzz corpus (tests/data/fuzz_corpus; under found/ the inputs a 10-minute run
// kept for their coverage) through the fuzz target's own checks, and makes sure the corpus
// holds the inputs that matter: flows that settle on a point (a view box of zero size),
// decay below the smallest real, or blow up to infinity.
#include "fuzz/case_code_fuzz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flow/coefficients.h"
#include "render/plotting.h"
#include "render/trajectory.h"
#include "support/program.h"

namespace {

namespace fs = std::filesystem;


std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  // The named inputs, and under found/ the ones the fuzzer kept for new coverage.
  for (const auto& entry : fs::recursive_directory_iterator(QUADFLOW_FUZZ_CORPUS)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The input of a corpus file, always with the whole driver run.
fuzz::Input input_of(const std::string& bytes) {
  fuzz::Input input =
      fuzz::parse_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  input.whole_run = true;
  return input;
}

TEST(CaseCodeFuzz, EveryCorpusInputKeepsEveryProperty) {
  const auto files = corpus_files();
  ASSERT_GE(files.size(), 19u) << "the corpus holds at least the 19 built-in cases";
  for (const auto& file : files) {
    EXPECT_EQ(fuzz::check_input(input_of(test_support::file_text(file))), "") << file.filename();
  }
}

TEST(CaseCodeFuzz, EntryPointAcceptsEveryLengthOfInput) {
  // Shorter than a code, exactly a code, and longer with every step selector.
  const std::string code = "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM";
  for (std::size_t length : {0u, 1u, 30u, 31u, 32u, 33u, 34u, 40u}) {
    std::string bytes = (code + std::string(9, '\xff')).substr(0, length);
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()),
              0)
        << "length " << length;
  }
}

// What the program's own integration (full step counts) does with a corpus code.
struct Outcome {
  render::View view{};
  flow::Point last{};
};

class Recorder final : public render::TrajectoryListener {
 public:
  bool keep_going() override { return true; }
  void view_ready(const render::View& view) override { outcome.view = view; }
  void draw(std::span<const render::DrawPoint> points) override { outcome.last = points.back().p; }
  Outcome outcome;
};

Outcome integrate_fully(const std::string& code) {
  flow::CoefficientTable table{};
  flow::decode_case_code(code, table);
  Recorder recorder;
  render::integrate(table, render::start_point(code), recorder);
  return recorder.outcome;
}

bool finite(const flow::Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

TEST(CaseCodeFuzz, CorpusHoldsFlowsThatSettleDecayAndBlowUp) {
  enum Kind {
    zero_box,              // the point never moves: every range is 0, so every projection is 0/0
    decays_to_zero,        // settles on the origin, below the smallest real in the end
    blows_up_in_survey,    // infinite bounds: the view itself is not finite
    blows_up_before_box,   // not finite before the bounds take a point: the view is the start box
    blows_up_while_drawing,  // a finite view, then the drawn points overflow
    flat_in_y,             // y never moves: the view takes its height from x
  };
  const struct {
    const char* file;
    Kind kind;
  } rows[] = {
      {"settles_all_zero", zero_box},
      {"damped_to_a_point", decays_to_zero},
      {"damped_until_underflow", decays_to_zero},
      {"diverges_all_high", blows_up_in_survey},
      {"diverges_squares", blows_up_before_box},
      {"low_bytes", blows_up_before_box},
      {"blows_up_while_drawing", blows_up_while_drawing},
      {"flat_in_y", flat_in_y},
  };
  for (const auto& row : rows) {
    const std::string bytes = test_support::file_text(fs::path(QUADFLOW_FUZZ_CORPUS) / row.file);
    ASSERT_GE(bytes.size(), 31u) << row.file;
    const Outcome o = integrate_fully(bytes.substr(0, 31));
    const bool view_finite = std::isfinite(o.view.y_mid) && std::isfinite(o.view.y_range);
    switch (row.kind) {
      case zero_box:
        EXPECT_EQ(o.view.y_range, 0.0L) << row.file;
        EXPECT_EQ(o.view.x_range, 0.0L) << row.file;
        EXPECT_EQ(o.view.z_range, 0.0L) << row.file;
        EXPECT_TRUE(finite(o.last)) << row.file;
        break;
      case decays_to_zero:
        EXPECT_TRUE(finite(o.last)) << row.file;
        EXPECT_LT(std::fabs(o.last.x), 1e-300L) << row.file;
        EXPECT_GT(o.view.y_range, 0.0L) << row.file;
        break;
      case blows_up_in_survey:
        EXPECT_FALSE(finite(o.last)) << row.file;
        EXPECT_FALSE(view_finite) << row.file;
        break;
      case blows_up_before_box:
        EXPECT_FALSE(finite(o.last)) << row.file;
        EXPECT_TRUE(view_finite) << row.file;
        EXPECT_LT(o.view.y_range, 0.0L) << row.file;
        break;
      case blows_up_while_drawing:
        EXPECT_FALSE(finite(o.last)) << row.file;
        EXPECT_TRUE(view_finite) << row.file;
        EXPECT_GT(o.view.y_range, 0.0L) << row.file;
        break;
      case flat_in_y:
        EXPECT_GT(o.view.y_range, 0.0L) << row.file;
        EXPECT_EQ(o.view.y_range, o.view.x_range / base::single(1.6f)) << row.file;
        break;
    }
  }
}

}  // namespace
