#include "flow/equation_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "flow/coefficients.h"
#include "flow/equations.h"
#include "base/number_text.h"

namespace flow {

namespace {

// A whole number of any size, summed and multiplied exactly: a text may write terms far
// larger than a coefficient may be that cancel out (1e20*x - (1e20 - 1)*x is x), and only
// the sum decides what the coefficient is. Sign and magnitude; the magnitude in base 10^9
// digits, least significant first, without leading zero digits (0 has none).
class Whole {
 public:
  Whole() = default;
  explicit Whole(std::int64_t small) : negative_(small < 0) {
    std::uint64_t m = small < 0 ? 0 - static_cast<std::uint64_t>(small) : small;
    for (; m != 0; m /= base) digits_.push_back(static_cast<std::uint32_t>(m % base));
  }
  // Appends one decimal digit to the magnitude (this * 10 + d), for reading a number.
  void append_digit(int d) {
    multiply_small(10, static_cast<std::uint32_t>(d));
  }
  bool zero() const { return digits_.empty(); }
  bool negative() const { return negative_; }
  // Base 10^9 digits of the magnitude.
  std::size_t size() const { return digits_.size(); }
  Whole negated() const {
    Whole t = *this;
    if (!t.digits_.empty()) t.negative_ = !t.negative_;
    return t;
  }
  Whole& operator+=(const Whole& other) {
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
  Whole operator*(const Whole& other) const {
    Whole product;
    if (zero() || other.zero()) return product;
    std::vector<std::uint64_t> wide(digits_.size() + other.digits_.size() + 1, 0);
    for (std::size_t i = 0; i < digits_.size(); ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < other.digits_.size(); ++j) {
        const std::uint64_t v = wide[i + j] + static_cast<std::uint64_t>(digits_[i]) * other.digits_[j] + carry;
        wide[i + j] = v % base;
        carry = v / base;
      }
      for (std::size_t k = i + other.digits_.size(); carry != 0; ++k) {
        const std::uint64_t v = wide[k] + carry;
        wide[k] = v % base;
        carry = v / base;
      }
    }
    for (const std::uint64_t d : wide) product.digits_.push_back(static_cast<std::uint32_t>(d));
    while (!product.digits_.empty() && product.digits_.back() == 0) product.digits_.pop_back();
    product.negative_ = negative_ != other.negative_;
    return product;
  }
  bool operator==(const Whole& other) const = default;
  // The magnitude divided by `d` (1..base-1) when it divides it exactly.
  std::optional<Whole> divided_exactly(std::uint32_t d) const {
    Whole q = *this;
    std::uint64_t rest = 0;
    for (std::size_t k = q.digits_.size(); k-- > 0;) {
      const std::uint64_t v = rest * base + q.digits_[k];
      q.digits_[k] = static_cast<std::uint32_t>(v / d);
      rest = v % d;
    }
    if (rest != 0) return std::nullopt;
    while (!q.digits_.empty() && q.digits_.back() == 0) q.digits_.pop_back();
    if (q.digits_.empty()) q.negative_ = false;
    return q;
  }
  // The value when it fits 18 decimal digits, which is all a message or a letter needs.
  std::optional<std::int64_t> small() const {
    if (digits_.size() > 2) return std::nullopt;
    std::int64_t m = 0;
    for (std::size_t k = digits_.size(); k-- > 0;) m = m * static_cast<std::int64_t>(base) + digits_[k];
    return negative_ ? -m : m;
  }
  // The decimal digits of the magnitude ("0" for zero).
  std::string magnitude_text() const {
    if (digits_.empty()) return "0";
    std::string text = std::to_string(digits_.back());
    for (std::size_t k = digits_.size() - 1; k-- > 0;) {
      const std::string part = std::to_string(digits_[k]);
      text += std::string(9 - part.size(), '0') + part;
    }
    return text;
  }

 private:
  static constexpr std::uint64_t base = 1'000'000'000;
  void multiply_small(std::uint32_t factor, std::uint32_t add) {
    std::uint64_t carry = add;
    for (auto& digit : digits_) {
      const std::uint64_t v = static_cast<std::uint64_t>(digit) * factor + carry;
      digit = static_cast<std::uint32_t>(v % base);
      carry = v / base;
    }
    if (carry != 0) digits_.push_back(static_cast<std::uint32_t>(carry));
  }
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

// An exact rational number: numerator over a positive denominator, neither reduced. A
// decimal a.bc is abc/100; 8/3 is 8/3; sums and products are exact.
struct Exact {
  Whole numerator;
  Whole denominator{1};

  Exact& operator+=(const Exact& other) {
    if (denominator == other.denominator) {
      numerator += other.numerator;
    } else {
      numerator = numerator * other.denominator;
      numerator += other.numerator * denominator;
      denominator = denominator * other.denominator;
    }
    return *this;
  }
  Exact negated() const { return {numerator.negated(), denominator}; }
  Exact operator*(const Exact& other) const {
    return {numerator * other.numerator, denominator * other.denominator};
  }
  // this / other; other must not be zero.
  Exact divided_by(const Exact& other) const {
    Exact q{numerator * other.denominator, denominator * other.numerator};
    if (q.denominator.negative()) {
      q.numerator = q.numerator.negated();
      q.denominator = q.denominator.negated();
    }
    return q;
  }
  bool zero() const { return numerator.zero(); }
  // Base 10^9 digits of numerator and denominator together.
  std::size_t size() const { return numerator.size() + denominator.size(); }

  // The nearest long double. When the denominator is a power of ten (every decimal and
  // every sum of decimals) the decimal text is read by strtold, which rounds once, so a
  // coefficient is exactly the long double its decimal digits name. Otherwise numerator
  // and denominator are each read so (exact up to 2^64) and divided once.
  long double value() const {
    Whole power = denominator;
    int places = 0;
    while (!(power == Whole(1))) {
      const auto tenth = power.divided_exactly(10);
      if (!tenth) break;
      power = *tenth;
      ++places;
    }
    const std::string digits = numerator.magnitude_text();
    const std::string sign = numerator.negative() ? "-" : "";
    if (power == Whole(1)) {
      const std::string text = sign + digits + "e-" + std::to_string(places);
      return std::strtold(text.c_str(), nullptr);
    }
    const long double top = std::strtold((sign + digits).c_str(), nullptr);
    const long double bottom = std::strtold(denominator.magnitude_text().c_str(), nullptr);
    return top / bottom;
  }

  // The value in tenths when it is a whole number of tenths that fits 18 digits, checked
  // exactly: 10 * numerator is a multiple of the denominator.
  std::optional<std::int64_t> tenths() const {
    const long double guess = value() * 10.0L;
    if (!(guess > -1e17L && guess < 1e17L)) return std::nullopt;
    const auto k = static_cast<std::int64_t>(guess < 0 ? guess - 0.5L : guess + 0.5L);
    if (!(numerator * Whole(10) == Whole(k) * denominator)) return std::nullopt;
    return k;
  }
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
  Exact sum;
  int occurrences = 0;
  std::size_t last_offset = 0;
};

// A number's exponent beyond this is refused before it is read: 10^400 is far beyond
// any coefficient that may be given, and far below what would make the exact sums slow.
constexpr int largest_exponent = 400;
// A product, quotient or sum of unlike denominators whose numerator and denominator
// reach this many base 10^9 digits (about 36000 decimal digits) is refused, so that a
// text of many factors cannot make the exact arithmetic take minutes. One long number
// is read as it is, whatever its length.
constexpr std::size_t largest_exact_size = 4000;

class Parser {
 public:
  // `want_code`: each coefficient must be a tenth from -7.7 to 17.8 (a case code is made);
  // otherwise any finite real up to largest_coefficient in magnitude.
  Parser(std::string_view text, bool want_code) : s_(text), want_code_(want_code) {}

  std::variant<Flow, EquationError> parse() {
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
    Flow flow;
    for (int e = 0; e < 3; ++e) {
      for (int t = 0; t < 10; ++t) {
        const Slot& slot = slots_[e][t];
        flow.table[1 + 10 * e + t] = slot.occurrences == 0 ? 0.0L : slot.sum.value();
      }
    }
    flow.code = code_of_table(flow.table);
    return flow;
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

  // A decimal number at the current place, exactly: digits, an optional point and
  // digits, an optional exponent (e or E, a sign, digits).
  std::optional<Exact> number() {
    const std::size_t start = i_;
    Exact value;
    bool digits = false;
    while (is_digit(peek())) {
      value.numerator.append_digit(peek() - '0');
      digits = true;
      ++i_;
    }
    int places = 0;
    if (peek() == '.') {
      ++i_;
      while (is_digit(peek())) {
        value.numerator.append_digit(peek() - '0');
        ++places;
        digits = true;
        ++i_;
      }
    }
    if (!digits) {
      fail(start, "expected a number");
      return std::nullopt;
    }
    // An exponent only when digits follow the e (and its sign): "2e" stays the name e.
    const std::size_t sign_at = (peek(1) == '+' || peek(1) == '-') ? 2 : 1;
    if ((peek() == 'e' || peek() == 'E') && is_digit(peek(sign_at))) {
      const bool negative = peek(1) == '-';
      i_ += sign_at;
      long exponent = 0;
      while (is_digit(peek())) {
        exponent = exponent * 10 + (peek() - '0');
        if (exponent > largest_exponent) {
          fail(start, "the exponent of " + std::string(s_.substr(start, i_ + 1 - start)) +
                          "... is beyond " + std::to_string(largest_exponent));
          return std::nullopt;
        }
        ++i_;
      }
      places += negative ? static_cast<int>(exponent) : -static_cast<int>(exponent);
    }
    for (; places < 0; ++places) value.numerator.append_digit(0);
    for (; places > 0; --places) value.denominator.append_digit(0);
    return value;
  }

  // One term of equation e: numbers and variables, each number after the first, and
  // each variable after a number, joined by '*' (a number may also come first without
  // one: 2.7y), and any factor followed by '/' and a number (8/3*z, x/2). `sign` is the
  // sign before it.
  bool term(int e, int sign) {
    const std::size_t start = i_;
    std::optional<Exact> coefficient;
    int count[3] = {0, 0, 0};
    bool variables = false;
    bool after_star = false;
    while (true) {
      skip_blanks();
      const char c = peek();
      if (is_digit(c) || c == '.') {
        if (coefficient && !after_star) {
          fail(i_, "write '*' between two numbers");
          return false;
        }
        if (variables && !after_star) {
          fail(i_, "write '*' between a variable and a number");
          return false;
        }
        auto factor = number();
        if (!factor) return false;
        if (coefficient && coefficient->size() + factor->size() > largest_exact_size) {
          fail(start, "the coefficient has too many digits to be multiplied out exactly");
          return false;
        }
        coefficient = coefficient ? *coefficient * *factor : *factor;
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
        const std::string name(s_.substr(i_, end - i_));
        if (name == "inf" || name == "infinity" || name == "nan" || name == "INF" || name == "NAN" ||
            name == "Inf" || name == "NaN") {
          fail(i_, "'" + name + "' is not a coefficient a flow can have: every coefficient is a finite number");
          return false;
        }
        fail(i_, "unknown name '" + name + "': a term is a number times a product of x, y and z");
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
      } else if (c == '/') {
        if (after_star || (!variables && !coefficient)) {
          fail(i_, "expected a number or x, y, z before '/'");
          return false;
        }
        const std::size_t slash = i_;
        ++i_;
        skip_blanks();
        if (!(is_digit(peek()) || peek() == '.')) {
          fail(i_, "expected a number after '/', found " + here() + ": only a number divides");
          return false;
        }
        const auto divisor = number();
        if (!divisor) return false;
        if (divisor->zero()) {
          fail(slash, "division by zero");
          return false;
        }
        if (coefficient && coefficient->size() + divisor->size() > largest_exact_size) {
          fail(start, "the coefficient has too many digits to be divided out exactly");
          return false;
        }
        coefficient = coefficient.value_or(Exact{Whole(1)}).divided_by(*divisor);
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
    const Exact value = coefficient.value_or(Exact{Whole(1)});
    if (!(slot.sum.denominator == value.denominator) && slot.sum.size() + value.size() > largest_exact_size) {
      fail(start, "the terms have too many digits to be summed exactly");
      return false;
    }
    slot.sum += sign < 0 ? value.negated() : value;
    ++slot.occurrences;
    slot.last_offset = start;
    return true;
  }

  // What a message calls the summed coefficient of term t of equation e: "the
  // coefficient V is" for one term, "the y terms of dx add up to V," for several.
  std::string what_slot_is(int e, int t, const std::string& value) const {
    if (slots_[e][t].occurrences == 1) {
      return value.empty() ? "the coefficient is" : "the coefficient " + value + " is";
    }
    return (t == 0 ? std::string("the constant") : "the " + std::string(term_names[t])) + " terms of " +
           equation_names[e] + " add up to " + (value.empty() ? std::string("a number") : value) + ",";
  }

  // Every summed coefficient of equation e must fit: a coefficient letter for a code, a
  // finite number of at most largest_coefficient in magnitude otherwise. The error is
  // the earliest in the text.
  std::optional<EquationError> check_range(int e) {
    std::optional<EquationError> earliest;
    for (int t = 0; t < 10; ++t) {
      const Slot& slot = slots_[e][t];
      if (slot.occurrences == 0) continue;
      if (earliest && earliest->offset <= slot.last_offset) continue;
      if (want_code_) {
        const std::optional<std::int64_t> tenths = slot.sum.tenths();
        if (tenths && *tenths >= lowest_tenths && *tenths <= highest_tenths) continue;
        if (!tenths) {
          const long double v = slot.sum.value();
          const bool shown = std::isfinite(v) && std::fabs(v) < 1e17L;
          if (shown) {
            // A value of many digits is named by its shortest text, and said to be no tenth.
            const std::string text = base::round_trip_text(v);
            earliest = EquationError{slot.last_offset,
                                     (slot.occurrences == 1 ? text + " is"
                                                            : what_slot_is(e, t, text)) +
                                         " not a multiple of 0.1: a case code holds tenths only"};
            continue;
          }
        }
        // A sum beyond 18 digits is named only as a number: its digits tell no more.
        earliest = EquationError{slot.last_offset,
                                 what_slot_is(e, t, tenths ? tenths_text(*tenths) : std::string()) +
                                     " outside -7.7 to 17.8, the range of a case code"};
        continue;
      }
      const long double v = slot.sum.value();
      if (std::isfinite(v) && std::fabs(v) <= largest_coefficient) continue;
      const std::string text = std::isfinite(v) ? base::round_trip_text(v) : std::string();
      earliest = EquationError{slot.last_offset,
                               what_slot_is(e, t, text) + " beyond " + base::round_trip_text(largest_coefficient) +
                                   " in magnitude, too large for the integration to make sense"};
    }
    return earliest;
  }

  std::string_view s_;
  bool want_code_;
  std::size_t i_ = 0;
  std::optional<EquationError> error_;
  std::array<std::array<Slot, 10>, 3> slots_{};
};

}  // namespace

namespace {
std::variant<Flow, EquationError> parse(std::string_view text, bool want_code) {
  // The variables and dx/dt may be written in capitals (DX = Y; ...): read as lower case,
  // same length, so every column stays where it is.
  std::string lower(text);
  for (char& c : lower) {
    if (c == 'D' || c == 'T' || c == 'X' || c == 'Y' || c == 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Parser(lower, want_code).parse();
}
}  // namespace

std::variant<std::string, EquationError> parse_equations(std::string_view text) {
  auto parsed = parse(text, true);
  if (auto* error = std::get_if<EquationError>(&parsed)) return *error;
  return std::get<Flow>(parsed).code;
}

std::variant<Flow, EquationError> parse_flow(std::string_view text) { return parse(text, false); }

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
