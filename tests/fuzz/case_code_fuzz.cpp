// Fuzz target over any case code: decoding, file names, a shortened integration drawn into
// all 24 pictures, the export of one of them, the number texts of whatever values the flow
// reaches, and (for some inputs) a shortened run of the whole driver into memory. Built
// with libFuzzer by scripts/fuzz.sh; the normal build replays a corpus through the same
// entry point (case_code_fuzz_test.cpp).
//
// Input: bytes 0..30 are the case code (any byte 0..255; a shorter input is padded with
// "M", worth 0). Byte 31, when present, picks the survey length, byte 32 the number of
// drawn steps; byte 33: bit 0 the start point of case "A" instead of the usual one, bit 1
// the whole driver run, bits 2..7 the picture exported; byte 34 the scale of the pictures
// drawn from the trajectory (1 or 2).
#include "fuzz/case_code_fuzz.h"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bitmap/bitmap_export.h"
#include "flow/coefficients.h"
#include "flow/equations.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/number_text.h"
#include "platform/speaker.h"
#include "app/file_names.h"
#include "app/options.h"
#include "render/pictures.h"
#include "app/run_driver.h"
#include "render/trajectory.h"

namespace fuzz {

namespace {

constexpr int watched_faults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
constexpr long double untouched = 12345.5L;

std::string hex_byte(unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  return {digits[c >> 4], digits[c & 15]};
}

// Bytes 32..126 other than / \ < > : " | ? * stand for themselves; %XX for the rest.
std::string check_name_part(const std::string& code, const std::string& part) {
  static const char* digits = "0123456789ABCDEF";
  std::string expected;
  for (unsigned char c : code) {
    if (c >= 32 && c <= 126 && std::string("/\\<>:\"|?*").find(static_cast<char>(c)) == std::string::npos) {
      expected.push_back(static_cast<char>(c));
    } else {
      expected += {'%', digits[c >> 4], digits[c & 15]};
    }
  }
  for (unsigned char c : part) {
    if (c < 32 || c > 126) return "file name holds byte " + hex_byte(c);
    if (std::string("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string::npos) {
      return std::string("file name holds '") + static_cast<char>(c) + "'";
    }
  }
  if (part != expected) return "file name part '" + part + "' is not the code's safe name";
  return {};
}

std::string check_decoding(const std::string& code) {
  flow::CoefficientTable table;
  table.fill(untouched);
  flow::decode_case_code(code, table);
  if (table[0] != untouched) return "decoding wrote element 0";
  for (int i = 1; i <= 30; ++i) {
    const int tenths = static_cast<unsigned char>(code[i]) - 77;
    // Whole values are exact; the others are within rounding of the tenth.
    const long double error = std::fabs(table[i] * 10 - tenths);
    if (tenths % 10 == 0 ? table[i] != tenths / 10 : !(error < 1e-15L)) {
      return "element " + std::to_string(i) + " is not (byte - 77) / 10";
    }
  }
  const std::string equations = flow::format_equations(code);
  if (equations.find("dx =") != 0) return "equations text '" + equations + "'";
  return {};
}

// number_to_text of any value the flow can reach: a sign and at most 7 significant digits.
std::string check_number_text(long double value) {
  const std::string text = platform::number_to_text(value);
  if (text.empty() || (text[0] != ' ' && text[0] != '-') || text.size() > 16) {
    return "number text '" + text + "'";
  }
  return {};
}

// Draws the trajectory into every picture, as the driver does, and keeps the view and the
// last point.
class Probe final : public render::TrajectoryListener {
 public:
  explicit Probe(render::PictureSet& pictures) : pictures_(pictures) {}
  bool keep_going() override { return true; }
  void view_ready(const render::View& view) override {
    pictures_.set_view(view);
    view_ = view;
    ++views_;
  }
  void draw(std::span<const render::DrawPoint> points) override {
    pictures_.draw(points);
    if (std::fetestexcept(watched_faults) != 0) faults_left_ = true;
    points_ += points.size();
    last_ = points.back().p;
  }
  render::PictureSet& pictures_;
  render::View view_{};
  int views_ = 0;
  std::size_t points_ = 0;
  flow::Point last_{};
  bool faults_left_ = false;
};

// A memory file that keeps its bytes.
class Bytes final : public platform::OutputFile {
 public:
  platform::Status write(std::string_view bytes) override {
    data.append(bytes);
    return std::nullopt;
  }
  platform::Status commit() override { return std::nullopt; }
  std::string data;
};

}  // namespace

Input parse_input(const std::uint8_t* data, std::size_t size) {
  Input in;
  in.code.assign(flow::case_code_length, 'M');
  for (std::size_t i = 0; i < size && i < flow::case_code_length; ++i) {
    in.code[i] = static_cast<char>(data[i]);
  }
  in.steps.survey = size > 31 ? 200 + 100 * (data[31] % 20) : 1000;
  const int drawn = size > 32 ? 50 * (1 + data[32] % 40) : 1000;
  in.steps.total = in.steps.survey + 1 + drawn;
  const int flags = size > 33 ? data[33] : 0;
  in.case_a_start = (flags & 1) != 0;
  in.whole_run = (flags & 2) != 0;
  in.frame = static_cast<std::int16_t>((flags >> 2) % app::frame_count);
  in.scale = size > 34 ? 1 + data[34] % 2 : 1;
  return in;
}

std::string check_input(const Input& in) {
  const std::string& code = in.code;
  if (auto problem = check_decoding(code); !problem.empty()) return problem;
  if (auto problem = check_name_part(code, app::safe_name_part(code)); !problem.empty()) {
    return problem;
  }

  // The trajectory drawn into all pictures: one view, every drawing point, no fault left
  // for a later number print, colour indexes only, and printable values.
  flow::CoefficientTable table{};
  flow::decode_case_code(code, table);
  render::PictureSet pictures(app::frame_count, in.scale);
  Probe probe(pictures);
  const flow::Point start = in.case_a_start ? flow::Point{0, 5, 0} : render::start_point(code);
  if (!render::integrate(table, start, probe, 4096, in.steps)) return "integration stopped";
  if (probe.views_ != 1) return "view fixed " + std::to_string(probe.views_) + " times";
  const auto expected_points = static_cast<std::size_t>(in.steps.total - in.steps.survey - 1);
  if (probe.points_ != expected_points) {
    return "drawing got " + std::to_string(probe.points_) + " points";
  }
  if (probe.faults_left_) return "drawing left a numeric fault raised";
  const render::View& view = probe.view_;
  for (long double v : {view.x_mid, view.y_mid, view.z_mid, view.x_range, view.y_range,
                        view.z_range, probe.last_.x, probe.last_.y, probe.last_.z}) {
    if (auto problem = check_number_text(v); !problem.empty()) return problem;
  }
  std::feclearexcept(FE_ALL_EXCEPT);

  // One picture as a file.
  Bytes file;
  const auto& image = pictures.image(in.frame);
  for (std::uint8_t index : image) {
    if (index > 15) return "picture " + std::to_string(in.frame) + " holds " + std::to_string(index);
  }
  const bitmap::Image exported{pictures.width(), pictures.height(), image.data()};
  if (auto err = bitmap::save_bitmap(exported, file)) {
    return "export failed: " + platform::error_report(*err);
  }
  const int w = pictures.width(), h = pictures.height();
  const std::size_t pixel_bytes = static_cast<std::size_t>(w) * h / 2;
  if (file.data.size() != bitmap::header_bytes + pixel_bytes) {
    return "picture file of " + std::to_string(file.data.size()) + " bytes";
  }
  for (std::size_t i = 0; i < pixel_bytes; ++i) {
    const std::size_t row_bytes = static_cast<std::size_t>(w) / 2;
    const std::size_t x = (i % row_bytes) * 2, y = static_cast<std::size_t>(h) - 1 - i / row_bytes;
    const auto b = static_cast<unsigned char>(file.data[bitmap::header_bytes + i]);
    if (b != ((image[y * w + x] << 4) | image[y * w + x + 1])) return "pixel byte " + std::to_string(i);
  }
  if (!in.whole_run) return {};

  // The whole driver with those step counts, into memory.
  app::Options options;
  options.selection = code;
  options.out_dir = "out";
  options.steps = in.steps;
  auto files = std::make_unique<platform::MemoryFileSystem>();
  platform::MemoryFileSystem& disk = *files;
  platform::Machine machine(platform::make_scripted_keyboard({}), platform::make_silent_speaker(),
                            std::move(files), nullptr);
  app::Run program(machine, options);
  const int status = program.execute();
  if (status != app::exit_ok) return "run ended with status " + std::to_string(status);
  if (std::fetestexcept(watched_faults) != 0) return "the run left a numeric fault raised";
  if (disk.open_count() != 0) return "a file was left open";
  if (disk.files().size() != static_cast<std::size_t>(app::frame_count)) {
    return std::to_string(disk.files().size()) + " files written";
  }
  for (std::int16_t k = 0; k < app::frame_count; ++k) {
    const std::string path = app::path_in("out", app::picture_file_name(code, k));
    const auto found = disk.files().find(path);
    if (found == disk.files().end()) return "no file " + path;
    // From the same start, the driver draws the same pictures as the trajectory above.
    if (!in.case_a_start && in.scale == 1 && k == in.frame && found->second != file.data) {
      return path + " differs from its picture";
    }
    if (found->second.size() != 32118) return path + " has " + std::to_string(found->second.size()) + " bytes";
  }
  return {};
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = fuzz::check_input(fuzz::parse_input(data, size));
  if (!problem.empty()) {
    std::fprintf(stderr, "case code fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
