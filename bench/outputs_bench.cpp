// What writing one finished picture costs in each output format, at scale 1 and 4, on a
// real picture (case S, picture 8) rather than a synthetic one: the encoders' speed
// depends on how much the picture repeats. Files go to memory, so the disk is not timed.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>

#include "bitmap/bitmap_export.h"
#include "bitmap/gif_export.h"
#include "bitmap/png_export.h"
#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "platform/files.h"
#include "render/pictures.h"
#include "render/trajectory.h"

namespace {

constexpr int picture_shown = 8;

class DrawAll final : public render::TrajectoryListener {
 public:
  explicit DrawAll(render::PictureSet& pictures) : pictures_(pictures) {}
  bool keep_going() override { return true; }
  void view_ready(const render::View& view) override { pictures_.set_view(view); }
  void draw(std::span<const render::DrawPoint> points) override { pictures_.draw(points); }

 private:
  render::PictureSet& pictures_;
};

// Picture 8 of case S at the scale, drawn once per scale and kept.
const std::vector<std::uint8_t>& picture(int scale) {
  static std::map<int, std::vector<std::uint8_t>> cache;
  auto& image = cache[scale];
  if (image.empty()) {
    flow::CoefficientTable table{};
    flow::decode_case_code(flow::catalogue_code("S"), table);
    render::PictureSet pictures(24, scale);
    DrawAll listener(pictures);
    render::integrate(table, render::start_point("S"), listener);
    image = pictures.image(picture_shown);
  }
  return image;
}

bitmap::Image image_of(int scale) {
  return bitmap::Image{320 * scale, 200 * scale, picture(scale).data()};
}

void save_in_memory(benchmark::State& state, const std::function<void(platform::OutputFile&)>& save) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    platform::MemoryFileSystem files;
    auto opened = files.open_for_output("f", "bench");
    auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
    save(file);
    file.commit();
    bytes = static_cast<std::int64_t>(files.files().at("f").size());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_SaveBitmap(benchmark::State& state) {
  const auto image = image_of(static_cast<int>(state.range(0)));
  save_in_memory(state, [&](platform::OutputFile& f) { bitmap::save_bitmap(image, f); });
}

void BM_SavePng(benchmark::State& state) {
  const auto image = image_of(static_cast<int>(state.range(0)));
  save_in_memory(state, [&](platform::OutputFile& f) { bitmap::save_png(image, f, "bench"); });
}

// One GIF frame; the header and trailer are shared by 24 frames, so they are left out.
void BM_AddGifFrame(benchmark::State& state) {
  const auto image = image_of(static_cast<int>(state.range(0)));
  platform::MemoryFileSystem files;
  auto opened = files.open_for_output("f", "bench");
  auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
  auto started = bitmap::GifAnimation::start(file, image.width, image.height, "bench");
  auto& gif = *std::get<std::unique_ptr<bitmap::GifAnimation>>(started);
  for (auto _ : state) gif.add_frame(image, 8);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SaveBitmap)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePng)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddGifFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
