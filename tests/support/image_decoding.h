// Readers for the picture files the program writes, for tests: they decode a file's bytes
// back to colour indexes with the formats' own libraries (or, for the bitmap, by its
// layout), so a test can compare what different formats hold.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bitmap_export.h"
#include "support/program.h"  // read_file

namespace test_support {

// A decoded picture: indexes row by row, row 0 at the top, and the colour table.
struct IndexedPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> indexes;
  std::vector<base::Rgb> colours;
};

// A 4-bit uncompressed bitmap file; nullopt when the bytes are not one.
std::optional<IndexedPicture> decode_bmp(const std::string& bytes);

// A palette PNG of any bit depth, through libpng; nullopt when it cannot be read.
// `bit_depth` receives the file's bit depth when given.
std::optional<IndexedPicture> decode_png(const std::string& bytes, int* bit_depth = nullptr);

// Any PNG through libpng, as the file holds it: size, bit depth, colour type and the
// samples row by row (16-bit values, 8-bit ones as they are; palette indexes of 8 bits);
// nullopt when it cannot be read.
struct DecodedPng {
  unsigned width = 0, height = 0;
  int bit_depth = 0, colour_type = -1;
  std::vector<unsigned> samples;
};
std::optional<DecodedPng> decode_png_samples(const std::string& bytes);

// An animated GIF read whole with giflib's DGifSlurp.
struct Animation {
  int width = 0, height = 0;
  std::vector<base::Rgb> colours;  // the global colour table
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<int> delays;      // hundredths of a second, from each frame's control block
  bool whole_frames = true;     // every frame covers the whole screen, with no local table
  int loop_count = -1;          // from the NETSCAPE2.0 extension; -1 when it is missing
};
std::optional<Animation> decode_gif(const std::string& bytes);

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);


}  // namespace test_support
