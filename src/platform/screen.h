// The graphics screen: an in-memory image of colour indexes with its 16 palette registers
// and a text grid of 8 x 8 cells. Windows and files only read it; it shows nothing itself.
//
// Threads: one thread (the program's) changes the screen and may read it freely. Any
// other thread, such as a window's presenter, reads it only through snapshot() and
// generation(). Every change takes a lock once per call, never per pixel of an image:
// pictures are drawn into buffers of their own and shown whole with show_image().
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_size.h"

namespace platform {

class Screen {
 public:
  static constexpr int default_width = base_screen_width;
  static constexpr int default_height = base_screen_height;
  static constexpr int cell_size = 8;
  // Colour index in which printed text is drawn; the cell around it is cleared to 0.
  static constexpr std::uint8_t text_colour = 15;

  explicit Screen(int width = default_width, int height = default_height);

  int width() const { return width_; }
  int height() const { return height_; }
  int text_columns() const { return width_ / cell_size; }
  int text_rows() const { return height_ / cell_size; }

  // Every pixel to index 0, text cursor to row 1, column 1.
  void clear();

  // Loads palette registers 0..15: each value is masked to its low 6 bits; -1 leaves the
  // register unchanged. The border takes register 0.
  void set_palette(const std::array<int, 16>& values);
  const std::array<std::uint8_t, 16>& palette() const { return palette_; }

  // Integer pixel access; (0, 0) is top left. Both require an on-screen position.
  std::uint8_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  void set(int x, int y, std::uint8_t colour);
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  // Replaces the whole image (same size) at once, as when a finished picture is shown.
  void show_image(const std::vector<std::uint8_t>& image);

  // Text at the cursor, no line end. A text that does not fit in the rest of the row but
  // would fit in an empty row gets a line end first.
  void print_text(const std::string& text);
  // Cursor to column 1 of the next row; on the last row the grid scrolls up one row.
  void new_line();
  int cursor_row() const { return row_; }        // 1-based
  int cursor_column() const { return column_; }  // 1-based

  // Grows by one on every change, so a window can tell when to redraw. Safe to read from
  // any thread.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // What the screen shows at one moment between two changes.
  struct Snapshot {
    std::vector<std::uint8_t> pixels;  // width * height colour indexes, row 0 first
    std::array<std::uint8_t, 16> palette{};
    std::uint64_t generation = 0;
  };
  // Copies the image and the palette. Safe to call from any thread while the program's
  // thread changes the screen; `out` keeps its storage from one call to the next.
  void snapshot(Snapshot& out) const;

 private:
  // Callers of these hold the lock.
  void touch() { generation_.fetch_add(1, std::memory_order_release); }
  void put(int x, int y, std::uint8_t colour) {
    pixels_[static_cast<std::size_t>(y) * width_ + x] = colour;
  }
  void draw_char(unsigned char code);
  void new_line_locked();

  mutable std::mutex mutex_;
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::array<std::uint8_t, 16> palette_{};
  int row_ = 1, column_ = 1;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace platform
