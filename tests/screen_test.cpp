/*
 * Checks the copy of the screen that a presenter takes while the program goes on drawing. A
 * snapshot carries pixels, palette and a generation number; it stays as it was when the screen
 * changes, and the number rises with each kind of change tried here, so a presenter can tell that
 * its copy is old. The last test runs a drawing thread against a copying one to show that an image
 * is copied whole.
 */
#include "platform/screen.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ScreenSnapshot, CopiesImagePaletteAndGeneration) {
  Screen screen;
  std::array<int, 16> palette{};
  for (int i = 0; i < 16; ++i) palette[i] = 40 + i;
  screen.set_palette(palette);
  screen.set(100, 50, 9);
  screen.print_text("Hi");

  Screen::Snapshot snap;
  screen.snapshot(snap);
  ASSERT_EQ(snap.pixels.size(), 320u * 200u);
  EXPECT_EQ(snap.pixels, screen.pixels());
  // Pixels lie row by row, 320 to a row, so x 100, y 50 is at index 16100.
  EXPECT_EQ(snap.pixels[50 * 320 + 100], 9);
  EXPECT_EQ(snap.palette[0], 40);
  EXPECT_EQ(snap.palette[15], 55);
  EXPECT_EQ(snap.generation, screen.generation());

  // Later changes do not reach an earlier snapshot, and show as a new generation.
  const auto before = snap.generation;
  screen.clear();
  EXPECT_EQ(snap.pixels[50 * 320 + 100], 9);
  EXPECT_GT(screen.generation(), before);
}

TEST(ScreenSnapshot, EveryChangeMovesTheGeneration) {
  Screen screen;
  std::vector<std::uint8_t> image(320 * 200, 4);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"clear", [&] { screen.clear(); }},
      {"set_palette", [&] { screen.set_palette({}); }},
      {"set", [&] { screen.set(0, 0, 1); }},
      {"plot_pixel", [&] { screen.plot_pixel(5.0L, 5.0L, 2); }},
      {"show_image", [&] { screen.show_image(image); }},
      {"print_text", [&] { screen.print_text("x"); }},
  };
  for (const auto& [name, change] : changes) {
    // Read afresh for every change, so each one must raise the number by itself.
    const auto before = screen.generation();
    change();
    EXPECT_GT(screen.generation(), before) << name;
  }
}

// A presenter copying the screen while the program shows whole images must only ever see
// one whole image, never a mix of two.
TEST(ScreenSnapshot, SnapshotsTakenDuringChangesAreNeverTorn) {
  Screen screen;
  const std::vector<std::uint8_t> ones(320 * 200, 1), twos(320 * 200, 2);
  std::atomic<bool> stop{false};
  std::thread program([&] {
    for (int i = 0; !stop.load(); ++i) {
      const bool odd = i % 2 != 0;
      std::array<int, 16> palette{};
      palette.fill(odd ? 1 : 2);
      // Image and palette change in two separate calls, and a snapshot may fall between them. The
      // check below therefore looks at pixels only.
      screen.show_image(odd ? ones : twos);
      screen.set_palette(palette);
    }
  });
  Screen::Snapshot snap;
  int torn = 0;
  for (int n = 0; n < 2000; ++n) {
    screen.snapshot(snap);
    // Comparing with the first pixel, not with 1 or 2, also accepts a uniform screen copied before
    // the first image is shown.
    const std::uint8_t first = snap.pixels.front();
    if (!std::all_of(snap.pixels.begin(), snap.pixels.end(),
                     [first](std::uint8_t p) { return p == first; }))
      ++torn;
  }
  // Must come before the join, as the drawing loop ends only on this flag.
  stop = true;
  program.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace platform
