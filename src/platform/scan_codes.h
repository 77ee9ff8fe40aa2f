// PC scan codes of the extended keys: the second byte of the "\0" + code key texts that
// every keyboard backend gives for arrows, editing and function keys.
#pragma once

namespace platform::scan {

inline constexpr int unknown_key = 0;
inline constexpr int shift_tab = 15;
inline constexpr int f1 = 59;  // F1..F10 are 59..68
inline constexpr int f10 = 68;
inline constexpr int home = 71;
inline constexpr int up = 72;
inline constexpr int page_up = 73;
inline constexpr int left = 75;
inline constexpr int right = 77;
inline constexpr int end = 79;
inline constexpr int down = 80;
inline constexpr int page_down = 81;
inline constexpr int insert = 82;
inline constexpr int del = 83;
inline constexpr int f11 = 133;
inline constexpr int f12 = 134;

}  // namespace platform::scan
