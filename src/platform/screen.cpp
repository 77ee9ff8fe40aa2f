/*
 * Keeps an image of colour indexes and draws text cells into it. The methods that change or copy
 * the screen take the mutex once, and the private helpers rely on it being held, because one
 * thread cannot lock a std::mutex twice. Changes to the image or palette end in touch(), which
 * advances the generation that snapshot() copies together with the pixels and palette.
 */
#include "platform/screen.h"

#include <cmath>
#include <cstring>

#include "platform/font.h"

namespace platform {

Screen::Screen(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, 0) {}

void Screen::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fill(pixels_.begin(), pixels_.end(), 0);
  row_ = 1;
  column_ = 1;
  touch();
}

void Screen::set_palette(const std::array<int, 16>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < 16; ++i) {
    if (values[i] != -1) palette_[i] = static_cast<std::uint8_t>(values[i] & 63);
  }
  touch();
}

void Screen::show_image(const std::vector<std::uint8_t>& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  pixels_ = image;
  touch();
}

void Screen::set(int x, int y, std::uint8_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  put(x, y, colour);
  touch();
}

void Screen::snapshot(Snapshot& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out.pixels = pixels_;
  out.palette = palette_;
  out.generation = generation_.load(std::memory_order_relaxed);
}

void Screen::draw_char(unsigned char code) {
  const Glyph& g = glyph(code);
  const int x0 = (column_ - 1) * cell_size;
  const int y0 = (row_ - 1) * cell_size;
  for (int r = 0; r < cell_size; ++r) {
    for (int c = 0; c < cell_size; ++c) {
      // Bit 7 is the leftmost pixel of a glyph row.
      put(x0 + c, y0 + r, (g[r] & (0x80 >> c)) ? text_colour : 0);
    }
  }
}

void Screen::new_line() {
  std::lock_guard<std::mutex> lock(mutex_);
  new_line_locked();
}

void Screen::new_line_locked() {
  column_ = 1;
  if (row_ < text_rows()) {
    ++row_;
    return;
  }
  // Scroll the whole grid up by one row of cells and blank the last row.
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * cell_size;
  // Source and target overlap, which memcpy does not allow.
  std::memmove(pixels_.data(), pixels_.data() + row_bytes, pixels_.size() - row_bytes);
  std::fill(pixels_.end() - static_cast<std::ptrdiff_t>(row_bytes), pixels_.end(), 0);
  touch();
}

void Screen::print_text(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int columns = text_columns();
  const int length = static_cast<int>(text.size());
  // With 40 columns and the cursor at 36, 10 characters need 35 + 10 = 45, so they start on a new
  // row; 50 would fit no row and start in place.
  if (column_ > 1 && column_ - 1 + length > columns && length <= columns) new_line_locked();
  for (unsigned char c : text) {
    // After a full row the cursor rests at columns + 1, and only the next character moves it on.
    if (column_ > columns) new_line_locked();
    draw_char(c);
    ++column_;
  }
  touch();
}

}  // namespace platform
