/*
 * Turns arbitrary bytes into text that can be shown, used in a file name or pasted into a shell. A
 * per-position rule check tells the escaping loop how many bytes to rewrite, while shell quoting
 * first scans the whole word to choose the lightest of three forms. The command-line selection
 * builds on that quoting. No state is kept between calls.
 */
#include "platform/text_escape.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The bytes from `i` on that the rule escapes: 0 when the byte at `i` stays as it is.
std::size_t escaped_length(std::string_view text, std::size_t i, EscapeRule rule) {
  const auto c = static_cast<unsigned char>(text[i]);
  const bool printable = c >= 32 && c <= 126;
  switch (rule) {
    case EscapeRule::printable_ascii:
      return printable ? 0 : 1;
    case EscapeRule::file_name:
      // The printable test must come first: strchr also matches the terminating zero, so c == 0
      // would otherwise count as found.
      return printable && !std::strchr("/\\<>:\"|?*", c) ? 0 : 1;
    case EscapeRule::terminal_controls: {
      // C2 85 gives 2, but C2 A9 falls through and gives 0, so the character stays whole.
      if (c == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next < 0xA0) return 2;
      }
      return c < 0x20 || c == 0x7F ? 1 : 0;
    }
  }
  return 0;
}

}  // namespace

std::string escape_bytes(std::string_view text, EscapeRule rule) {
  const bool percent = rule == EscapeRule::file_name;
  const char* digits = percent ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = escaped_length(text, i, rule);
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    // Both bytes of a pair are written here, so C2 85 becomes \xc2\x85 and the scan resumes after
    // it.
    for (const std::size_t end = i + n; i < end; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += percent ? "%" : "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
  }
  return out;
}

std::string shell_quote(std::string_view word) {
  auto printable = [](unsigned char c) { return c >= 0x20 && c < 0x7f; };
  // An empty word is never bare; it comes out as '' and so remains an argument.
  bool bare = !word.empty(), all_printable = true;
  for (unsigned char c : word) {
    if (!printable(c)) all_printable = false;
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' ||
                      c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '@' ||
                      c == '_' || c == '^';
    if (!safe) bare = false;
  }
  if (bare) return std::string(word);
  std::string out;
  if (all_printable) {
    out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  out = "$'";
  for (unsigned char c : word) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (printable(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      // Always two digits, so a following character such as '2' is not read as part of the escape.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "'";
}

std::string code_selection_words(std::string_view code, std::string_view equations) {
  if (code.empty() || code.find('\0') != std::string_view::npos) return "--flow " + shell_quote(equations);
  // The test is on the raw code, since the shell strips quotes before the program sees the '-'.
  return (code.starts_with('-') ? "-- " : "") + shell_quote(code);
}

}  // namespace platform
