// What the keys pressed in a window mean to the program, as key texts of poll_key:
// pure functions over SDL key codes and text, so they are tested without a display.
#pragma once
#include <SDL_keycode.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sdl {

// The key text of a key press, for the keys that bring no text input of their own:
// ESC 27, Enter 13 (either Enter key), Backspace 8, Tab 9, Ctrl+letter 1..26 as on a PC,
// and the extended keys as "\0" + PC scan code: arrows, Home, End, Page Up and Down,
// Insert, Delete, F1..F12, Shift+Tab, and the keypad's editing keys when Num Lock is
// off. "" for every other key, printable ones included: those arrive as text input
// (see text_input_keys), so that letter case and the keyboard layout are as typed.
std::string key_text(SDL_Keycode key, std::uint16_t modifiers);

// True for the key presses that ask the program to end: Ctrl+C and Ctrl+Break (the
// Pause key with Ctrl).
bool is_break_key(SDL_Keycode key, std::uint16_t modifiers);

// The keys of one text input event (UTF-8): one key per character, the character's byte
// for codes 32..255 except 127 (Latin-1 beyond ASCII). Other characters, and malformed
// bytes, give no key.
std::vector<std::string> text_input_keys(std::string_view utf8);

}  // namespace platform::sdl
