/*
 * Checks how SDL key presses and text input become the key strings the program reads. Three
 * table-driven tests cover three pure lookups: a key press with its modifiers to a string, the
 * same pair to a break decision, and a run of UTF-8 text to a list of one-byte keys. The tables
 * fit together: a printable key gives nothing as a press because it arrives as text, and a break
 * combination gives no key string at all.
 */
#include "platform/sdl/sdl_keys.h"

#include <gtest/gtest.h>

namespace platform::sdl {
namespace {

// Builds a two-byte string, a zero byte and then the code, so ext(72) is "\0H" with length 2. The
// brace list keeps the leading zero, which a plain C string literal would take as its end. Codes
// above 127, such as 133, need the cast to fit a char.
std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

struct KeyRow {
  const char* name;
  SDL_Keycode key;
  std::uint16_t modifiers;
  // The exact bytes expected; an empty string means that the press yields no key.
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const KeyRow& r) { return os << "row " << r.name; }

TEST(SdlKeys, KeyPressesGiveTheseKeyTexts) {
  // Constant values let a combination such as ctrl | KMOD_LALT, which is an int, go into the
  // 16-bit field inside braces without a narrowing error.
  const std::uint16_t none = KMOD_NONE, num = KMOD_NUM, shift = KMOD_LSHIFT, ctrl = KMOD_LCTRL;
  const KeyRow rows[] = {
      {"escape", SDLK_ESCAPE, none, "\x1b"},
      {"enter", SDLK_RETURN, none, "\r"},
      {"keypad enter", SDLK_KP_ENTER, num, "\r"},
      {"backspace", SDLK_BACKSPACE, none, "\b"},
      {"tab", SDLK_TAB, none, "\t"},
      {"shift tab", SDLK_TAB, shift, ext(15)},
      {"up", SDLK_UP, none, ext(72)},
      {"down", SDLK_DOWN, none, ext(80)},
      {"left", SDLK_LEFT, none, ext(75)},
      {"right", SDLK_RIGHT, none, ext(77)},
      {"ctrl right keeps the plain code", SDLK_RIGHT, ctrl, ext(77)},
      {"home", SDLK_HOME, none, ext(71)},
      {"end", SDLK_END, none, ext(79)},
      {"page up", SDLK_PAGEUP, none, ext(73)},
      {"page down", SDLK_PAGEDOWN, none, ext(81)},
      {"insert", SDLK_INSERT, none, ext(82)},
      {"delete", SDLK_DELETE, none, ext(83)},
      {"f1", SDLK_F1, none, ext(59)},
      {"f2", SDLK_F2, none, ext(60)},
      {"f5", SDLK_F5, none, ext(63)},
      {"f9", SDLK_F9, none, ext(67)},
      {"f10", SDLK_F10, none, ext(68)},
      {"f11", SDLK_F11, none, ext(133)},
      {"f12", SDLK_F12, none, ext(134)},
      {"keypad 8 without num lock is up", SDLK_KP_8, none, ext(72)},
      {"keypad 7 without num lock is home", SDLK_KP_7, none, ext(71)},
      {"keypad 3 without num lock is page down", SDLK_KP_3, none, ext(81)},
      {"keypad 0 without num lock is insert", SDLK_KP_0, none, ext(82)},
      {"keypad point without num lock is delete", SDLK_KP_PERIOD, none, ext(83)},
      {"keypad 5 without num lock is nothing", SDLK_KP_5, none, ""},
      {"keypad 8 with num lock comes as text", SDLK_KP_8, num, ""},
      {"ctrl a", SDLK_a, ctrl, "\x01"},
      {"ctrl z", SDLK_z, ctrl, "\x1a"},
      {"right ctrl s", SDLK_s, KMOD_RCTRL, "\x13"},
      {"ctrl alt a is no control code", SDLK_a, ctrl | KMOD_LALT, ""},
      // Printable keys come as text input, so a key press alone gives nothing.
      {"letter", SDLK_a, none, ""},
      {"shifted letter", SDLK_a, shift, ""},
      {"digit", SDLK_1, none, ""},
      {"space", SDLK_SPACE, none, ""},
      {"shift alone", SDLK_LSHIFT, shift, ""},
      {"ctrl c is a break, not a key", SDLK_c, ctrl, ""},
      {"ctrl pause is a break, not a key", SDLK_PAUSE, ctrl, ""},
      {"unknown key", SDLK_VOLUMEUP, none, ""},
  };
  for (const KeyRow& row : rows) EXPECT_EQ(key_text(row.key, row.modifiers), row.text) << row;
}

// Shift held with Ctrl+C still breaks, while C or Pause without Ctrl does not. The key text table
// expects "" for Ctrl+C and Ctrl+Pause, so a break never also arrives as a key.
TEST(SdlKeys, BreakKeysAreCtrlCAndCtrlBreak) {
  const struct {
    const char* name;
    SDL_Keycode key;
    std::uint16_t modifiers;
    bool breaks;
  } rows[] = {
      {"ctrl c", SDLK_c, KMOD_LCTRL, true},
      {"right ctrl c", SDLK_c, KMOD_RCTRL, true},
      {"ctrl shift c", SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, true},
      {"ctrl pause", SDLK_PAUSE, KMOD_LCTRL, true},
      {"plain c", SDLK_c, KMOD_NONE, false},
      {"shift c", SDLK_c, KMOD_LSHIFT, false},
      {"pause alone", SDLK_PAUSE, KMOD_NONE, false},
      {"ctrl d", SDLK_d, KMOD_LCTRL, false},
      {"escape", SDLK_ESCAPE, KMOD_NONE, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_break_key(row.key, row.modifiers), row.breaks) << "row " << row.name;
  }
}

TEST(SdlKeys, TextInputGivesOneKeyPerCharacter) {
  const struct {
    const char* name;
    // UTF-8 bytes, possibly malformed. A bad sequence loses only itself: after a lone 0xC3 the "z"
    // still counts.
    std::string utf8;
    // One Latin-1 byte per key: C3 A9 decodes to 3 * 64 + 0x29 = 0xE9. U+20AC exceeds 0xFF and is
    // dropped, and C1 81 is refused although its bits would spell "A".
    std::vector<std::string> keys;
  } rows[] = {
      {"lower case", "s", {"s"}},
      {"upper case", "S", {"S"}},
      {"several", "aB1 ", {"a", "B", "1", " "}},
      {"latin-1 letter", "\xc3\xa9", {"\xe9"}},
      {"top of latin-1", "\xc3\xbf", {"\xff"}},
      {"beyond latin-1 is no key", "\xe2\x82\xac", {}},
      {"four-byte character is no key", "\xf0\x9f\x98\x80", {}},
      {"around a character that is no key", "a\xe2\x82\xac" "b", {"a", "b"}},
      {"control character is no key", "\x01", {}},
      {"delete is no key", "\x7f", {}},
      {"stray continuation byte", "\x80z", {"z"}},
      {"cut-off sequence", "\xc3", {}},
      {"broken sequence", "\xc3z", {"z"}},
      {"overlong form", "\xc1\x81", {}},
      {"empty", "", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(text_input_keys(row.utf8), row.keys) << "row " << row.name;
}

}  // namespace
}  // namespace platform::sdl
