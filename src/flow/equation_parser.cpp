#include "flow/equation_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "flow/coefficients.h"
#include "flow/equations.h"

namespace flow {

namespace {

// A whole number of tenths of any size, summed exactly: a text may write terms far
// larger than a case code holds that cancel out (1e20*x - (1e20 - 1)*x is x), and only
// the sum decides whether the coefficient fits. Sign and magnitude; the magnitude in
// base 10^9 digits, least significant first, without leading zero digits (0 has none).
class Tenths {
 public:
  Tenths() = default;
  explicit Tenths(std::int64_t small) : negative_(small < 0) {
    std::uint64_t m = small < 0 ? 0 - static_cast<std::uint64_t>(small) : small;
    for (; m != 0; m /= base) digits_.push_back(static_cast<std::uint32_t>(m % base));
  }
  // Appends one decimal digit to the magnitude (this * 10 + d), for reading a number.
  void append_digit(int d) {
    std::uint64_t carry = static_cast<std::uint64_t>(d);
    for (auto& digit : digits_) {
      const std::uint64_t v = static_cast<std::uint64_t>(digit) * 10 + carry;
      digit = static_cast<std::uint32_t>(v % base);
      carry = v / base;
    }
    if (carry != 0) digits_.push_back(static_cast<std::uint32_t>(carry));
  }
  Tenths negated() const {
    Tenths t = *this;
    if (!t.digits_.empty()) t.negative_ = !t.negative_;
    return t;
  }
  Tenths& operator+=(const Tenths& other) {
    if (negative_ == other.negative_) {
      add_magnitude(other.digits_);
    } else if (compare_magnitude(digits_, other.digits_) >= 0) {
      subtract_magnitude(other.digits_);
    } else {
      std::vector<std::uint32_t> mine = std::move(digits_);
      digits_ = other.digits_;
      negative_ = other.negative_;
      subtract_magnitude(mine);
    }
    if (digits_.empty()) negative_ = false;
    return *this;
  }
  // The value when it fits 18 decimal digits, which is all a message or a letter needs.
  std::optional<std::int64_t> small() const {
    if (digits_.size() > 2) return std::nullopt;
    std::int64_t m = 0;
    for (std::size_t k = digits_.size(); k-- > 0;) m = m * static_cast<std::int64_t>(base) + digits_[k];
    return negative_ ? -m : m;
  }

 private:
  static constexpr std::uint64_t base = 1'000'000'000;
  static int compare_magnitude(const std::vector<std::uint32_t>& a,
                               const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t k = a.size(); k-- > 0;) {
      if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    }
    return 0;
  }
  void add_magnitude(const std::vector<std::uint32_t>& b) {
    if (digits_.size() < b.size()) digits_.resize(b.size(), 0);
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < digits_.size(); ++k) {
      const std::uint64_t v = digits_[k] + carry + (k < b.size() ? b[k] : 0);
      digits_[k] = static_cast<std::uint32_t>(v % base);
      carry = v / base;
    }
    if (carry != 0) digits_.push_back(static_cast<std::uint32_t>(carry));
  }
  // Requires |this| >= |b|.
  void subtract_magnitude(const std::vector<std::uint32_t>& b) {
    std::int64_t borrow = 0;
    for (std::size_t k = 0; k < digits_.size(); ++k) {
      std::int64_t v = static_cast<std::int64_t>(digits_[k]) - borrow - (k < b.size() ? b[k] : 0);
      borrow = v < 0 ? 1 : 0;
      if (v < 0) v += static_cast<std::int64_t>(base);
      digits_[k] = static_cast<std::uint32_t>(v);
    }
    while (!digits_.empty() && digits_.back() == 0) digits_.pop_back();
  }

  bool negative_ = false;
  std::vector<std::uint32_t> digits_;
};
constexpr std::int64_t lowest_tenths = -77;   // letter code 0
constexpr std::int64_t highest_tenths = 178;  // letter code 255

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_separator(char c) { return c == ';' || c == '\n'; }
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the character that starts at `text[i]` (its lead byte and the
// continuation bytes after it), and whether it may be shown as it is: a printable ASCII
// byte, a tab, or a well-formed UTF-8 character other than a C1 control (which a terminal
// may take as a command).
struct Shown {
  std::size_t length;
  bool printable;
};
Shown shown_character(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t end = i + 1;
  while (end < text.size() && continuation_byte(text[end])) ++end;
  const std::size_t length = end - i;
  if (lead < 0x80) return {1, lead == '\t' || (lead >= 0x20 && lead != 0x7F)};
  const std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  const bool well_formed = wanted != 0 && lead <= 0xF4 && length == wanted;
  const bool c1_control = lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
  return {length, well_formed && !c1_control};
}

// A line of the user's text as it may be echoed to a terminal: a character that may not
// be shown as it is becomes '?', one column for one, so that a caret still lines up.
std::string shown_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (continuation_byte(line[i])) {  // a stray one takes no column
      ++i;
      continue;
    }
    const Shown c = shown_character(line, i);
    if (c.printable) {
      out.append(line.substr(i, c.length));
    } else {
      out.push_back('?');
    }
    i += c.length;
  }
  return out;
}

// "1.5", "-7.7", "18"
std::string tenths_text(std::int64_t tenths) {
  const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
  std::string text = (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10);
  if (magnitude % 10 != 0) text += "." + std::to_string(magnitude % 10);
  return text;
}

// Term index (term order) of x^cx y^cy z^cz, for a degree of at most 2.
int monomial_index(int cx, int cy, int cz) {
  if (cx + cy + cz == 0) return 0;
  if (cx == 1 && cy == 0 && cz == 0) return 1;
  if (cx == 2) return 2;
  if (cx == 1 && cy == 1) return 3;
  if (cx == 1 && cz == 1) return 4;
  if (cy == 1 && cz == 0) return 5;
  if (cy == 2) return 6;
  if (cy == 1 && cz == 1) return 7;
  if (cz == 1) return 8;
  return 9;  // z^2
}

// The summed coefficient of one term of one equation, and where it was written.
struct Slot {
  Tenths tenths;
  int occurrences = 0;
  std::size_t last_offset = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::variant<std::string, EquationError> parse() {
    std::array<bool, 3> seen{};
    while (true) {
      skip_blanks();
      if (at_end()) break;
      if (is_separator(s_[i_])) {
        ++i_;
        continue;
      }
      const std::size_t start = i_;
      const auto e = equation_name();
      if (!e) return *error_;
      if (seen[*e]) {
        return fail(start, std::string(equation_names[*e]) + " is given twice");
      }
      seen[*e] = true;
      skip_blanks();
      if (at_end() || s_[i_] != '=') {
        return fail(i_, "expected '=' after " + std::string(equation_names[*e]));
      }
      ++i_;
      if (!right_hand_side(*e)) return *error_;
      if (auto err = check_range(*e)) return *err;
    }
    for (int e = 0; e < 3; ++e) {
      if (!seen[e]) return fail(s_.size(), "the equation for " + std::string(equation_names[e]) +
                                               " is missing");
    }
    std::string code(case_code_length, 'M');
    code[0] = equations_type_letter;
    for (int e = 0; e < 3; ++e) {
      for (int t = 0; t < 10; ++t) {
        // check_range let only coefficients of a letter's range through.
        const std::int64_t tenths = slots_[e][t].tenths.small().value_or(0);
        code[1 + 10 * e + t] = static_cast<char>(static_cast<unsigned char>(77 + tenths));
      }
    }
    return code;
  }

 private:
  static constexpr const char* equation_names[3] = {"dx", "dy", "dz"};

  bool at_end() const { return i_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  void skip_blanks() {
    while (!at_end() && is_blank(s_[i_])) ++i_;
  }

  EquationError fail(std::size_t offset, std::string message) {
    error_ = EquationError{offset, std::move(message)};
    return *error_;
  }

  // What stands at the current place, for messages: "'c'", "the end of the equations".
  std::string here() const {
    if (at_end()) return "the end of the text";
    if (s_[i_] == '\n') return "the end of the line";
    const auto byte = static_cast<unsigned char>(s_[i_]);
    static const char digits[] = "0123456789ABCDEF";
    const std::string as_number = std::string("byte 0x") + digits[byte >> 4] + digits[byte & 15];
    if (byte < 0x20 || byte == 0x7F) return as_number;
    // A character of several bytes (UTF-8) is shown whole, when it may be shown at all.
    const Shown c = shown_character(s_, i_);
    if (!c.printable) return as_number;
    return "'" + std::string(s_.substr(i_, c.length)) + "'";
  }

  // dx, dy or dz, optionally followed by /dt.
  std::optional<int> equation_name() {
    const std::size_t start = i_;
    if (peek() == 'd' && (peek(1) == 'x' || peek(1) == 'y' || peek(1) == 'z') && !is_letter(peek(2)) &&
        !is_digit(peek(2))) {
      const int e = peek(1) - 'x';
      i_ += 2;
      if (peek() == '/' && peek(1) == 'd' && peek(2) == 't' && !is_letter(peek(3))) i_ += 3;
      return e;
    }
    fail(start, "expected dx, dy or dz at the start of an equation");
    return std::nullopt;
  }

  bool right_hand_side(int e) {
    bool first = true;
    while (true) {
      skip_blanks();
      const std::size_t sign_offset = i_;
      int sign = 1;
      bool signed_term = false;
      if (peek() == '+' || peek() == '-') {
        sign = peek() == '-' ? -1 : 1;
        signed_term = true;
        ++i_;
        skip_blanks();
      }
      if (at_end() || is_separator(s_[i_])) {
        if (first || signed_term) {
          fail(i_, "expected a term, found " + here());
          return false;
        }
        return true;
      }
      if (!first && !signed_term) {
        fail(sign_offset, "expected '+' or '-' between terms, found " + here());
        return false;
      }
      if (!term(e, sign)) return false;
      first = false;
    }
  }

  // A decimal number at the current place, in tenths.
  std::optional<Tenths> number() {
    const std::size_t start = i_;
    Tenths tenths;
    bool digits = false;
    while (is_digit(peek())) {
      tenths.append_digit(peek() - '0');
      digits = true;
      ++i_;
    }
    int tenth = 0;
    bool finer = false;  // a non-zero digit after the first decimal
    if (peek() == '.') {
      ++i_;
      int place = 0;
      while (is_digit(peek())) {
        if (place == 0) {
          tenth = peek() - '0';
        } else if (peek() != '0') {
          finer = true;
        }
        ++place;
        digits = true;
        ++i_;
      }
    }
    if (!digits) {
      fail(start, "expected a number");
      return std::nullopt;
    }
    if (finer) {
      fail(start, std::string(s_.substr(start, i_ - start)) +
                      " is not a multiple of 0.1: a case code holds tenths only");
      return std::nullopt;
    }
    tenths.append_digit(tenth);
    return tenths;
  }

  // One term of equation e: a number, variables, or both; `sign` is the sign before it.
  bool term(int e, int sign) {
    const std::size_t start = i_;
    std::optional<Tenths> coefficient;
    int count[3] = {0, 0, 0};
    bool variables = false;
    bool after_star = false;
    while (true) {
      skip_blanks();
      const char c = peek();
      if (is_digit(c) || c == '.') {
        if (coefficient) {
          fail(i_, "a term has one coefficient; found a second number");
          return false;
        }
        if (variables && !after_star) {
          fail(i_, "write '*' between a variable and a number");
          return false;
        }
        coefficient = number();
        if (!coefficient) return false;
        after_star = false;
      } else if (c == 'x' || c == 'y' || c == 'z') {
        ++i_;
        skip_blanks();
        int power = 1;
        if (peek() == '^' || (peek() == '*' && peek(1) == '*')) {
          i_ += peek() == '^' ? 1 : 2;
          skip_blanks();
          if (!is_digit(peek())) {
            fail(i_, "expected a whole exponent, found " + here());
            return false;
          }
          power = 0;
          while (is_digit(peek())) {
            power = power * 10 + (peek() - '0');
            if (power > 99) power = 99;
            ++i_;
          }
        }
        count[c - 'x'] += power;
        if (count[c - 'x'] > 99) count[c - 'x'] = 99;
        variables = true;
        after_star = false;
      } else if (is_letter(c)) {
        std::size_t end = i_;
        while (end < s_.size() && (is_letter(s_[end]) || is_digit(s_[end]))) ++end;
        fail(i_, "unknown name '" + std::string(s_.substr(i_, end - i_)) +
                     "': a term is a number times a product of x, y and z");
        return false;
      } else if (c == '*') {
        if (after_star || (!variables && !coefficient)) {
          fail(i_, "expected a number or x, y, z before '*'");
          return false;
        }
        ++i_;
        after_star = true;
        skip_blanks();
        const char n = peek();
        if (!(is_digit(n) || n == '.' || is_letter(n))) {
          fail(i_, "expected a number or x, y, z after '*', found " + here());
          return false;
        }
      } else {
        break;
      }
    }
    if (!variables && !coefficient) {
      fail(start, "expected a term, found " + here());
      return false;
    }
    const int degree = count[0] + count[1] + count[2];
    if (degree > 2) {
      fail(start, "a term of degree " + std::to_string(degree) +
                      ": the terms of a quadratic flow have degree 2 at most");
      return false;
    }
    if (!at_end() && !is_separator(peek()) && peek() != '+' && peek() != '-') {
      fail(i_, "unexpected " + here());
      return false;
    }
    Slot& slot = slots_[e][monomial_index(count[0], count[1], count[2])];
    const Tenths value = coefficient.value_or(Tenths(10));
    slot.tenths += sign < 0 ? value.negated() : value;
    ++slot.occurrences;
    slot.last_offset = start;
    return true;
  }

  // Every summed coefficient of equation e must fit a coefficient letter.
  std::optional<EquationError> check_range(int e) {
    std::optional<EquationError> earliest;
    for (int t = 0; t < 10; ++t) {
      const Slot& slot = slots_[e][t];
      if (slot.occurrences == 0) continue;
      const std::optional<std::int64_t> sum = slot.tenths.small();
      if (sum && *sum >= lowest_tenths && *sum <= highest_tenths) continue;
      if (earliest && earliest->offset <= slot.last_offset) continue;
      // A sum beyond 18 digits is named only as a number: its digits tell no more.
      const bool capped = !sum;
      std::string what;
      if (slot.occurrences == 1) {
        what = capped ? "the coefficient is" : "the coefficient " + tenths_text(*sum) + " is";
      } else {
        what = (t == 0 ? std::string("the constant") : "the " + std::string(term_names[t])) +
               " terms of " + equation_names[e] + " add up to " +
               (capped ? std::string("a number") : tenths_text(*sum)) + ",";
      }
      earliest = EquationError{slot.last_offset,
                               what + " outside -7.7 to 17.8, the range of a case code"};
    }
    return earliest;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<EquationError> error_;
  std::array<std::array<Slot, 10>, 3> slots_{};
};

}  // namespace

std::variant<std::string, EquationError> parse_equations(std::string_view text) {
  // The variables and dx/dt may be written in capitals (DX = Y; ...): read as lower case,
  // same length, so every column stays where it is.
  std::string lower(text);
  for (char& c : lower) {
    if (c == 'D' || c == 'T' || c == 'X' || c == 'Y' || c == 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Parser(lower).parse();
}

std::string describe_equation_error(std::string_view text, const EquationError& error,
                                    std::size_t indent) {
  const std::size_t offset = error.offset < text.size() ? error.offset : text.size();
  const std::size_t line_start = offset == 0 ? 0 : [&] {
    const auto nl = text.rfind('\n', offset - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  }();
  std::size_t line_end = text.find('\n', offset);
  if (line_end == std::string_view::npos) line_end = text.size();
  const std::string_view line = text.substr(line_start, line_end - line_start);

  std::size_t column = 1;
  std::string caret(indent, ' ');
  for (std::size_t k = line_start; k < offset; ++k) {
    if (continuation_byte(text[k])) continue;
    ++column;
    caret += text[k] == '\t' ? '\t' : ' ';
  }
  caret += '^';

  std::string where = "column " + std::to_string(column);
  if (text.find('\n') != std::string_view::npos) {
    std::size_t line_number = 1;
    for (std::size_t k = 0; k < line_start; ++k) line_number += text[k] == '\n';
    where = "line " + std::to_string(line_number) + ", " + where;
  }
  return where + ": " + error.message + "\n" + std::string(indent, ' ') + shown_line(line) + "\n" +
         caret + "\n";
}

}  // namespace flow
