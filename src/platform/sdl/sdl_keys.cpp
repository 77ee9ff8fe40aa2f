/*
 * Turns SDL keyboard events into key texts of one byte, or of two for extended keys. A key press
 * goes through key_text and typed characters through text_input_keys. A printable key pressed
 * without Ctrl gets an empty text from the first, so its character is not counted twice when the
 * text input arrives. No state is kept between calls, so their order does not matter here.
 */
#include "platform/sdl/sdl_keys.h"

#include "platform/scan_codes.h"

namespace platform::sdl {

namespace {

// The braces make a string of exactly two bytes; built from a C string, it would end at the
// leading NUL and be empty.
std::string extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

bool ctrl(std::uint16_t modifiers) { return (modifiers & KMOD_CTRL) != 0; }

// The keypad's keys as editing keys, which they are while Num Lock is off.
int keypad_scan(SDL_Keycode key) {
  switch (key) {
    case SDLK_KP_7: return scan::home;
    case SDLK_KP_8: return scan::up;
    case SDLK_KP_9: return scan::page_up;
    case SDLK_KP_4: return scan::left;
    case SDLK_KP_6: return scan::right;
    case SDLK_KP_1: return scan::end;
    case SDLK_KP_2: return scan::down;
    case SDLK_KP_3: return scan::page_down;
    case SDLK_KP_0: return scan::insert;
    case SDLK_KP_PERIOD: return scan::del;
    default: return scan::unknown_key;
  }
}

}  // namespace

std::string key_text(SDL_Keycode key, std::uint16_t modifiers) {
  // Must precede the Ctrl+letter rule below, which would turn Ctrl+C into the key text 3.
  if (is_break_key(key, modifiers)) return {};
  switch (key) {
    case SDLK_ESCAPE: return "\x1b";
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return "\r";
    case SDLK_BACKSPACE: return "\b";
    case SDLK_TAB: return (modifiers & KMOD_SHIFT) ? extended(scan::shift_tab) : "\t";
    case SDLK_UP: return extended(scan::up);
    case SDLK_DOWN: return extended(scan::down);
    case SDLK_LEFT: return extended(scan::left);
    case SDLK_RIGHT: return extended(scan::right);
    case SDLK_HOME: return extended(scan::home);
    case SDLK_END: return extended(scan::end);
    case SDLK_PAGEUP: return extended(scan::page_up);
    case SDLK_PAGEDOWN: return extended(scan::page_down);
    case SDLK_INSERT: return extended(scan::insert);
    case SDLK_DELETE: return extended(scan::del);
    case SDLK_F11: return extended(scan::f11);
    case SDLK_F12: return extended(scan::f12);
    default: break;
  }
  // Relies on the scan codes of F1 to F10 being consecutive, as SDL's key codes are: F5 gives
  // scan::f1 + 4.
  if (key >= SDLK_F1 && key <= SDLK_F10) return extended(scan::f1 + (key - SDLK_F1));
  if (!(modifiers & KMOD_NUM)) {
    if (const int s = keypad_scan(key); s != scan::unknown_key) return extended(s);
  }
  // Ctrl with a letter gives no text input; a PC keyboard gives the control code.
  if (ctrl(modifiers) && !(modifiers & (KMOD_ALT | KMOD_GUI)) && key >= SDLK_a && key <= SDLK_z) {
    // Ctrl+A gives 1 and Ctrl+M gives 13, the same text as Enter.
    return std::string(1, static_cast<char>(key - SDLK_a + 1));
  }
  return {};
}

bool is_break_key(SDL_Keycode key, std::uint16_t modifiers) {
  return ctrl(modifiers) && (key == SDLK_c || key == SDLK_PAUSE);
}

std::vector<std::string> text_input_keys(std::string_view utf8) {
  std::vector<std::string> keys;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xC0 && lead < 0xE0) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      length = 4;
      code = lead & 0x07;
    } else if (lead >= 0x80) {
      ++i;  // a stray continuation byte or an invalid lead byte
      continue;
    }
    // A sequence cut off by the end of the text is malformed; testing this first also keeps utf8[i
    // + k] within bounds.
    bool well_formed = i + length <= utf8.size();
    for (int k = 1; well_formed && k < length; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        well_formed = false;
      } else {
        // Each continuation byte adds six low bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 =
        // 233.
        code = (code << 6) | (c & 0x3F);
      }
    }
    if (!well_formed) {
      // Only the lead byte is skipped, so a good character right after it survives: C3 41 still
      // gives "A".
      ++i;
      continue;
    }
    i += length;
    // Overlong forms of ASCII (C0 xx, C1 xx) decode below 0x80 with two bytes: not keys.
    if (length == 2 && code < 0x80) continue;
    if (code >= 32 && code <= 255 && code != 127) keys.emplace_back(1, static_cast<char>(code));
  }
  return keys;
}

}  // namespace platform::sdl
