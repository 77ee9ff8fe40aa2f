// The PNG writer, read back by libpng itself: every colour type and depth gives the rows
// it was given, the texts come after the pixels in order, the bytes reach the sink in
// blocks, and a source that stops, a sink that fails and a format libpng refuses each end
// the writing with their cause. And the reader of text chunks on damaged files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/png.h"
#include "support/image_decoding.h"

namespace base {
namespace {

// The value of pixel (x, y), channel c, for a picture of `bits` a sample.
unsigned sample(int x, int y, int c, int bits) {
  const unsigned v = static_cast<unsigned>(x * 7 + y * 13 + c * 5) * 2654435761u;
  return v >> (32 - bits);
}

// Row y in the file's layout (see png_row_bytes).
void fill_row(const PngFormat& f, int y, std::uint8_t* row) {
  std::fill(row, row + png_row_bytes(f), 0);
  const bool palette = f.colour == PngFormat::Colour::palette;
  const int channels = palette ? 1 : 3;
  for (int x = 0; x < f.width; ++x) {
    for (int c = 0; c < channels; ++c) {
      const unsigned v = sample(x, y, c, f.bit_depth);
      const std::size_t bit = static_cast<std::size_t>(x * channels + c) * f.bit_depth;
      if (f.bit_depth == 16) {
        row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
        row[bit / 8 + 1] = static_cast<std::uint8_t>(v & 255);
      } else {
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - f.bit_depth - bit % 8));
      }
    }
  }
}

struct Written {
  std::optional<PngFailure> failure;
  std::string bytes;
  std::vector<std::size_t> blocks;  // the size of each block the sink got
};

// Runs the tasks on four threads of its own, each taking the next index: the writer's
// strips then really are made at once.
void on_four_threads(int count, const std::function<void(int)>& task) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < count;) task(i);
    });
  }
  for (auto& t : threads) t.join();
}

Written write(const PngFormat& f, std::size_t block_bytes = 64 * 1024, const PngParallel& parallel = {}) {
  Written w;
  w.failure = write_png(
      f, [&](int y, std::uint8_t* row) { return fill_row(f, y, row), true; },
      [&](std::string_view bytes) {
        w.bytes += bytes;
        w.blocks.push_back(bytes.size());
        return true;
      },
      block_bytes, parallel);
  return w;
}

PngFormat format_of(PngFormat::Colour colour, int bit_depth, int width, int height) {
  PngFormat f;
  f.colour = colour;
  f.bit_depth = bit_depth;
  f.width = width;
  f.height = height;
  if (colour == PngFormat::Colour::palette) {
    for (int i = 0; i < (1 << bit_depth); ++i) {
      f.palette.push_back(Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
    }
  }
  return f;
}

// Both ways of writing: libpng's own rows, and strips made side by side (the larger
// pictures in several strips: 300 x 1000 at 16 bits in seven).
TEST(WritePng, EveryDepthReadsBackAsTheRowsGiven) {
  using Colour = PngFormat::Colour;
  static const struct {
    Colour colour;
    int bit_depth, width, height;
    bool unfiltered;
  } cases[] = {
      {Colour::palette, 1, 13, 5, true},  {Colour::palette, 2, 7, 3, false},
      {Colour::palette, 4, 37, 21, true}, {Colour::palette, 8, 300, 2, false},
      {Colour::rgb, 8, 33, 9, false},     {Colour::rgb, 16, 17, 11, false},
      {Colour::rgb, 8, 1, 1, true},       {Colour::rgb, 16, 300, 1000, false},
      {Colour::rgb, 8, 400, 700, true},   {Colour::palette, 1, 2000, 2100, false},
  };
  for (const auto& c : cases) for (const bool strips : {false, true}) {
    const std::string label = std::to_string(c.bit_depth) + (c.colour == Colour::rgb ? "-bit rgb " : "-bit palette ") +
                              std::to_string(c.width) + "x" + std::to_string(c.height) +
                              (strips ? " in strips" : "");
    PngFormat f = format_of(c.colour, c.bit_depth, c.width, c.height);
    f.unfiltered = c.unfiltered;
    f.compression_level = strips ? 2 : -1;
    const PngParallel parallel = strips ? PngParallel(on_four_threads) : PngParallel{};
    const Written w = write(f, 64 * 1024, parallel);
    ASSERT_FALSE(w.failure) << label << ": " << w.failure->reason;
    const auto decoded = test_support::decode_png_samples(w.bytes);
    ASSERT_TRUE(decoded) << label;
    EXPECT_EQ(decoded->width, unsigned(c.width)) << label;
    EXPECT_EQ(decoded->height, unsigned(c.height)) << label;
    EXPECT_EQ(decoded->bit_depth, c.bit_depth) << label;
    // Unpacked here from the file's bytes: whole bytes and 16-bit samples come out as
    // samples; below 8 bits the decoded bytes hold packed indexes, read bit by bit.
    std::vector<std::uint8_t> row(png_row_bytes(f));
    const int channels = c.colour == Colour::rgb ? 3 : 1;
    int wrong = 0;
    if (c.bit_depth >= 8) {
      ASSERT_EQ(decoded->samples.size(), std::size_t(c.width) * c.height * channels) << label;
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          for (int k = 0; k < channels; ++k)
            wrong += decoded->samples[(std::size_t(y) * c.width + x) * channels + k] != sample(x, y, k, c.bit_depth);
    } else {
      const auto indexed = test_support::decode_png(w.bytes);
      ASSERT_TRUE(indexed) << label;
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) wrong += indexed->indexes[std::size_t(y) * c.width + x] != sample(x, y, 0, c.bit_depth);
      ASSERT_EQ(indexed->colours.size(), f.palette.size()) << label;
      for (std::size_t i = 0; i < f.palette.size(); ++i) EXPECT_EQ(indexed->colours[i], f.palette[i]) << label << " " << i;
    }
    EXPECT_EQ(wrong, 0) << label;
    EXPECT_EQ(write(f, 64 * 1024, parallel).bytes, w.bytes) << label << ": the same rows, the same bytes";
    EXPECT_EQ(w.bytes.find("tIME"), std::string::npos) << label;
  }
}

TEST(WritePng, TextsComeAfterThePixelsInOrder) {
  PngFormat f = format_of(PngFormat::Colour::palette, 4, 20, 10);
  f.texts = {{"yaw", "37.5"}, {"pitch", "-20"}, {"code", "QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM"}, {"empty", ""}};
  const Written strips = write(f, 64 * 1024, on_four_threads);
  ASSERT_FALSE(strips.failure);
  EXPECT_EQ(read_png_text(strips.bytes), f.texts);  // written by hand there
  EXPECT_LT(strips.bytes.find("IDAT"), strips.bytes.find("tEXt"));
  ASSERT_TRUE(test_support::decode_png_samples(strips.bytes));
  const Written w = write(f);
  ASSERT_FALSE(w.failure);
  EXPECT_EQ(read_png_text(w.bytes), f.texts);
  const std::size_t idat = w.bytes.find("IDAT"), text = w.bytes.find("tEXt"), iend = w.bytes.find("IEND");
  EXPECT_LT(idat, text);
  EXPECT_LT(text, iend);
  // Without texts the file is the same but for those chunks.
  PngFormat plain = f;
  plain.texts.clear();
  const std::string plain_bytes = write(plain).bytes;
  EXPECT_EQ(read_png_text(plain_bytes), std::vector<PngText>{});
  const std::size_t first_text = text - 4;  // its length field
  EXPECT_EQ(w.bytes.substr(0, first_text), plain_bytes.substr(0, first_text));
  EXPECT_EQ(w.bytes.substr(w.bytes.size() - 12), plain_bytes.substr(plain_bytes.size() - 12));
}

TEST(WritePng, TheSinkGetsWholeBlocks) {
  const PngFormat f = format_of(PngFormat::Colour::rgb, 16, 200, 100);
  const Written whole = write(f);
  ASSERT_GT(whole.bytes.size(), 3000u);
  const Written small = write(f, 1000);
  ASSERT_FALSE(small.failure);
  EXPECT_EQ(small.bytes, whole.bytes);
  ASSERT_GT(small.blocks.size(), 1u);
  // libpng hands over pieces of its own size; a block goes once it holds 1000 bytes.
  for (std::size_t i = 0; i + 1 < small.blocks.size(); ++i) EXPECT_GE(small.blocks[i], 1000u) << i;
  EXPECT_EQ(whole.blocks.size(), 1u);  // a small file in one write
}

TEST(WritePng, StopsWithItsCause) {
  const PngFormat good = format_of(PngFormat::Colour::rgb, 8, 400, 300);
  const auto rows = [&](int y, std::uint8_t* row) { return fill_row(good, y, row), true; };
  int sink_calls = 0;
  std::string bytes;
  // A source that stops at row 3.
  auto failure = write_png(good, [&](int y, std::uint8_t* row) { return y < 3 && rows(y, row); },
                           [&](std::string_view b) { return bytes += b, true; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cause, PngFailure::Cause::stopped);
  // The same in strips, from a row of a later strip; nothing reaches the sink.
  const PngFormat tall = format_of(PngFormat::Colour::rgb, 8, 400, 3000);
  bytes.clear();
  failure = write_png(tall, [&](int y, std::uint8_t* row) { return y != 2500 && (fill_row(tall, y, row), true); },
                      [&](std::string_view b) { return bytes += b, true; }, 64 * 1024, on_four_threads);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cause, PngFailure::Cause::stopped);
  EXPECT_EQ(bytes, "");
  // A sink that fails on its second block gets no third.
  failure = write_png(good, rows, [&](std::string_view) { return ++sink_calls < 2; }, 100);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cause, PngFailure::Cause::sink);
  EXPECT_EQ(sink_calls, 2);
  // Formats libpng refuses, and sizes it never sees.
  static const struct {
    const char* name;
    PngFormat::Colour colour;
    int bit_depth, width;
  } refused[] = {
      {"3-bit palette", PngFormat::Colour::palette, 3, 10},
      {"4-bit rgb", PngFormat::Colour::rgb, 4, 10},
      {"no width", PngFormat::Colour::rgb, 8, 0},
  };
  for (const auto& r : refused) {
    const PngFormat f = format_of(r.colour, r.bit_depth, r.width, 4);
    failure = write_png(f, rows, [&](std::string_view) { return true; });
    ASSERT_TRUE(failure) << r.name;
    EXPECT_EQ(failure->cause, PngFailure::Cause::refused) << r.name;
    EXPECT_FALSE(failure->reason.empty()) << r.name;
  }
}

TEST(ReadPngText, DamagedOrForeignBytesHoldNoTexts) {
  PngFormat f = format_of(PngFormat::Colour::palette, 8, 16, 16);
  f.texts = {{"yaw", "15"}};
  const std::string png = write(f).bytes;
  std::string flipped = png;
  flipped[png.find("yaw") + 4] ^= 1;  // the text: its CRC fails
  std::string pixels_flipped = png;
  pixels_flipped[png.find("IDAT") + 6] ^= 1;  // the image data: its CRC fails
  static const struct {
    const char* name;
    std::string bytes;
    bool texts;
  } cases[] = {
      {"the file", png, true},
      {"empty", "", false},
      {"only the signature", png.substr(0, 8), false},
      {"not a PNG", "GIF89a and more bytes", false},
      {"cut short", png.substr(0, png.size() - 20), false},
      {"a text's CRC fails", flipped, false},
      {"the pixels' CRC fails", pixels_flipped, false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_png_text(c.bytes).has_value(), c.texts) << c.name;
}

}  // namespace
}  // namespace base
