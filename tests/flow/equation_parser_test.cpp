/*
 * Checks the translation between the text of three equations, for dx, dy and dz, and either a
 * 31-byte case code or a table of long doubles. Round trips print a code or table with
 * format_equations, parse the text again and expect exactly the same value. Rows of spellings and
 * mistakes then pin down what parse_equations accepts, and where and how it reports an error, with
 * describe_equation_error drawing the place. The last tests cover parse_flow, which also takes
 * coefficients that are no tenths and leaves the flow's code empty for those.
 */
#include "flow/equation_parser.h"

#include <cstdlib>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "flow/case_catalogue.h"
#include "flow/equations.h"

namespace flow {
namespace {

// An error comes back as text, so a failed comparison prints the parser's message. It can't be
// mistaken for a code, since the parsed codes expected here start with 'Q' and this text with 'e'.
std::string code_of(std::string_view text) {
  const auto parsed = parse_equations(text);
  if (const auto* error = std::get_if<EquationError>(&parsed)) {
    return "error at offset " + std::to_string(error->offset) + ": " + error->message;
  }
  return std::get<std::string>(parsed);
}

// A code with every coefficient 0 except the given letters at code positions 1..30.
std::string code_with(std::initializer_list<std::pair<int, char>> letters) {
  // A byte c stands for (c - 77) / 10, so 'M', byte 77, is 0 and 'W', byte 87, is 1. Positions 1
  // to 10 belong to dx, 11 to 20 to dy and 21 to 30 to dz, each in the order 1, x, x*x, x*y, x*z,
  // y, y*y, y*z, z, z*z.
  std::string code(31, 'M');
  code[0] = 'Q';
  for (const auto& [position, letter] : letters) code[position] = letter;
  return code;
}

TEST(ParseEquations, InvertsTheListingOfEveryBuiltInCase) {
  for (const auto& entry : case_catalogue) {
    EXPECT_EQ(code_of(format_equations(entry.code)), entry.code) << "case " << entry.letter;
  }
}

TEST(ParseEquations, InvertsTheListingOfEveryValueInEveryPlace) {
  for (int position = 1; position <= 30; ++position) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) {
      const std::string code = code_with({{position, static_cast<char>(byte)}});
      ASSERT_EQ(code_of(format_equations(code)), code)
          << "position " << position << ", byte " << byte << ": " << format_equations(code);
    }
  }
}

// The equations of a table (coefficients of any value) are those of the code whose tenths
// it holds, for every value a letter holds in every place.
TEST(FormatEquations, OfATableAreTheCodesForItsTenths) {
  for (int position = 1; position <= 30; ++position) {
    for (int byte = 0; byte < 256; ++byte) {
      // The second place, 31 - position, can't coincide with the first because 31 is odd. Its 'a',
      // byte 97, puts a coefficient of 2 there, so the listing also has to join two terms or fill
      // two equations.
      const std::string code = code_with({{position, static_cast<char>(byte)}, {31 - position, 'a'}});
      // The braces matter: decode_case_code leaves element 0 alone, so without them it would be
      // read uninitialised if the table were copied or compared whole.
      CoefficientTable table{};
      decode_case_code(code, table);
      ASSERT_EQ(format_equations(table), format_equations(code)) << "position " << position << ", byte " << byte;
    }
  }
}

// Each coefficient is shown by the fewest digits that read back as exactly its long double:
// a double such as the nearest to 8/3 needs more digits than the double's own shortest text
// (which would read back as another long double), and the equations give the table again.
TEST(FormatEquations, OfATableShowEachCoefficientByTheDigitsThatReadBackExactly) {
  CoefficientTable table{};
  table[2] = -10;          // dx: x
  table[6] = 10;           // dx: y
  table[11] = 0.25;        // dy: 1
  table[15] = -1;          // dy: x*z
  table[24] = 1;           // dz: x*y
  table[29] = -8.0 / 3;    // dz: z, the double nearest 8/3
  // These digits belong to a long double with a 64-bit significand. Where long double is no wider
  // than double, fewer digits would read back exactly and the expected text would differ.
  EXPECT_EQ(format_equations(table), "dx = -10*x + 10*y; dy = 0.25 - x*z; dz = x*y - 2.6666666666666665186*z");
  const auto back = parse_flow(format_equations(table));
  ASSERT_TRUE(std::holds_alternative<Flow>(back));
  EXPECT_EQ(std::get<Flow>(back).table, table);
  table[29] = -8.0L / 3;  // not a double: all the digits a long double needs
  EXPECT_EQ(format_equations(table), "dx = -10*x + 10*y; dy = 0.25 - x*z; dz = x*y - 2.6666666666666666667*z");
}

TEST(ParseEquations, InvertsTheListingOfRandomCodes) {
  // The fixed seed makes a failing trial come up again on the next run with the same standard
  // library.
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  // A draw of 0 out of 0, 1 and 2 writes 'M', so about 10 of the 30 coefficients vanish in each
  // code.
  std::uniform_int_distribution<int> zero(0, 2);
  for (int trial = 0; trial < 2000; ++trial) {
    std::string code = code_with({});
    // Many zeros, as in real flows, and any byte elsewhere.
    for (int i = 1; i <= 30; ++i) code[i] = zero(random) == 0 ? 'M' : static_cast<char>(byte(random));
    ASSERT_EQ(code_of(format_equations(code)), code) << "trial " << trial << ": " << format_equations(code);
  }
}

TEST(ParseEquations, TypeLetterOfAnyListedCodeBecomesQ) {
  std::string code = catalogue_code("K");
  // The listing shows coefficients only, so the type letter can't survive the round trip; the
  // parser writes 'Q' whatever stood there.
  code[0] = 'Z';
  EXPECT_EQ(code_of(format_equations(code)), catalogue_code("K"));
}

struct SpellingRow {
  const char* text;
  // A std::string and not a C string, because byte 0 is a valid coefficient, -7.7, and would end a
  // C string early.
  std::string code;
};
// Prints the text alone: the code may hold control bytes that would garble the test output.
std::ostream& operator<<(std::ostream& os, const SpellingRow& r) { return os << "text \"" << r.text << "\""; }

TEST(ParseEquations, AcceptsTheUsualSpellings) {
  const std::string case_a = catalogue_code("A");
  // Expected letters come from 77 plus the tenths: x + 0.5*x is 1.5, so 77 + 15, and 20x - 5x is
  // 15, so 77 + 150. The long numbers need exact sums: a long double with a 64-bit significand has
  // steps of 8 near 1e20, so 99999999999999999999 would round to 100000000000000000000 and the
  // difference would be 0 instead of 1.
  const std::vector<SpellingRow> rows = {
      {"dx = y; dy = -x + y*z; dz = 1 - y^2", case_a},
      {"dz=1-yy;dy=yz-x;dx=y", case_a},
      {"dx/dt = y; dy/dt = -1*x + 1.0 z y; dz/dt = 1 - y**2;", case_a},
      {"dx = y\ndy = -x + y*z\r\ndz = 1 - y*y\n", case_a},
      {"  dx =\ty ;; dy = + y z - x ; dz = - y ^ 2 + 1  ", case_a},
      {"dx = y; dy = -x + z*y; dz = -y*y + 1", case_a},
      // Capitals read as the same variables.
      {"DX = Y; DY = -X + Y*Z; DZ = 1 - Y^2", case_a},
      {"dX/dT = Y; Dy/Dt = -x + Yz; dZ = 1 - y*Y", case_a},
      {"dx = y; dy = -x + y*z*1; dz = 1 - y*1*y", case_a},
      {"dx = 0; dy = 0; dz = 0", code_with({})},
      {"dx = 0.4x; dy = 0; dz = 0", code_with({{2, 'Q'}})},
      {"dx = .4*x; dy = 0; dz = 0", code_with({{2, 'Q'}})},
      {"dx = x*0.40; dy = 0; dz = 0", code_with({{2, 'Q'}})},
      {"dx = 3.; dy = 0; dz = 0", code_with({{1, 'k'}})},
      {"dx = 17.8 x^2; dy = -7.7 z^2; dz = 0", code_with({{3, static_cast<char>(255)}, {20, '\0'}})},
      {"dx = x^0; dy = z^1; dz = 0", code_with({{1, 'W'}, {19, 'W'}})},
      // A term given twice is summed, whatever its spelling.
      {"dx = x + 0.5*x; dy = xy + yx; dz = z - z", code_with({{2, static_cast<char>(77 + 15)}, {14, 'a'}})},
      {"dx = 20x - 5x; dy = 0; dz = 0", code_with({{2, static_cast<char>(77 + 150)}})},
      // Terms are summed exactly, however large, before the sum is checked.
      {"dx = 100000000000000000000*x - 99999999999999999999*x + y; dy = 0; dz = 0",
       code_with({{2, 'W'}, {6, 'W'}})},
      {"dx = 0; dy = 123456789012345678901234567890.5 - 123456789012345678901234567890; dz = 0",
       code_with({{11, 'R'}})},
      {"dx = -99999999999999999999.9y + 99999999999999999999.9y - 7.7y; dy = 0; dz = 0",
       code_with({{6, '\0'}})},
      {"dx = 1000000000000000000 - 999999999999999999.9 + 17.7; dy = 0; dz = 0",
       code_with({{1, static_cast<char>(255)}})},
  };
  // EXPECT and not ASSERT, so one run lists every spelling that fails.
  for (const auto& row : rows) EXPECT_EQ(code_of(row.text), row.code) << row;
}

// Shared by the tests of parse_equations and parse_flow. The text is a std::string because most
// rows are joined from an equation and a common rest.
struct ErrorRow {
  std::string text;
  std::size_t column;  // 1-based, counted in the whole one-line text
  const char* message_part;
};
std::ostream& operator<<(std::ostream& os, const ErrorRow& r) { return os << "text \"" << r.text << "\""; }

TEST(ParseEquations, ErrorsPointAtTheOffendingPlace) {
  // Completes the text with two valid equations, so the only mistake is in dx. Being appended, it
  // doesn't shift the columns counted in dx.
  const std::string rest = "; dy = 0; dz = 0";
  // A bad coefficient is reported at its number, not its sign: -7.8 in "dx = -7.8*y" is at column
  // 7. A bad sum is reported at the last term that went into it: in "dx = 1 + 17 + x" that is the
  // 17 at column 10, not the x. A missing term is reported where it should have started, so "dx =
  // ; ..." gives column 6, the semicolon, and a missing equation one column past the end of the
  // text.
  const std::vector<ErrorRow> rows = {
      {"dx = 0.15*y" + rest, 6, "0.15 is not a multiple of 0.1"},
      {"dx = 1.01" + rest, 6, "1.01 is not a multiple of 0.1"},
      {"dx = 17.81y" + rest, 6, "not a multiple of 0.1"},
      {"dx = 17.9*y" + rest, 6, "the coefficient 17.9 is outside -7.7 to 17.8"},
      {"dx = 18*y" + rest, 6, "the coefficient 18 is outside"},
      {"dx = -7.8*y" + rest, 7, "the coefficient -7.8 is outside"},
      {"dx = 99999999999999999999999y" + rest, 6, "the coefficient is outside"},
      {"dx = 10y + 8 y" + rest, 12, "the y terms of dx add up to 18, outside"},
      {"dx = 100000000000000000000*x - 99999999999999999980*x" + rest, 32,
       "the x terms of dx add up to 20, outside"},
      {"dx = 100000000000000000000*x + 100000000000000000000*x" + rest, 32,
       "the x terms of dx add up to a number, outside"},
      {"dx = 10000000000000000 - 1" + rest, 26, "add up to 9999999999999999, outside"},
      {"dx = 1 + 17 + x" + rest, 10, "the constant terms of dx add up to 18, outside"},
      {"dx = y; dy = x*y*z; dz = 0", 14, "degree 3"},
      {"dx = x^3" + rest, 6, "degree 3"},
      {"dx = y z x" + rest, 6, "degree 3"},
      {"dx = w" + rest, 6, "unknown name 'w'"},
      {"DX = Q" + rest, 6, "unknown name 'Q'"},  // other capitals are no variables
      {"dx = sin(y)" + rest, 6, "unknown name 'sin'"},
      {"dx = 1e5" + rest, 6, "the coefficient 100000 is outside"},  // an exponent, read exactly
      {"dx = 1ex" + rest, 7, "unknown name 'ex'"},  // no digit after the e: a name
      {"dx = y x 2" + rest, 10, "write '*' between a variable and a number"},
      {"dx = 2 3" + rest, 8, "write '*' between two numbers"},
      {"dx = 1/3*y" + rest, 6, "0.33333333333333333334 is not a multiple of 0.1"},
      {"dx = 0.15*y + 0.01*y" + rest, 15, "the y terms of dx add up to 0.16, not a multiple of 0.1"},
      {"dx = y +" + rest, 9, "expected a term"},
      {"dx = " + rest, 6, "expected a term"},
      {"dx = y - - x" + rest, 10, "expected a term"},
      {"dx = y y + x x x" + rest, 12, "degree 3"},
      {"dx = (y)" + rest, 6, "expected a term, found '('"},
      {"dx = y/x" + rest, 8, "expected a number after '/'"},
      {"dx = /2" + rest, 6, "before '/'"},
      {"dx = y/0.0" + rest, 7, "division by zero"},
      {"dx = *y" + rest, 6, "before '*'"},
      {"dx = y*" + rest, 8, "after '*'"},
      {"dx = x^" + rest, 8, "expected a whole exponent"},
      {"dx = y z; dy = 1 dz = 0", 18, "unknown name 'dz'"},
      {"dx y" + rest, 4, "expected '=' after dx"},
      {"dq = y" + rest, 1, "expected dx, dy or dz"},
      {"dxx = y" + rest, 1, "expected dx, dy or dz"},
      {"dx = y; dx = 0; dz = 0", 9, "dx is given twice"},
      {"dx = y; dy = 0", 15, "the equation for dz is missing"},
      {"", 1, "the equation for dx is missing"},
      {"dx = y; dy = \x01; dz = 0", 14, "found byte 0x01"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_equations(row.text);
    const auto* error = std::get_if<EquationError>(&parsed);
    // ASSERT, because the lines below dereference the pointer, which is null when the text was
    // accepted.
    ASSERT_NE(error, nullptr) << row;
    EXPECT_EQ(error->offset + 1, row.column) << row << ": " << error->message;
    EXPECT_NE(error->message.find(row.message_part), std::string::npos) << row << ": " << error->message;
  }
}

TEST(ParseEquations, AcceptsTheEndsOfTheRange) {
  // The ends of the range are the ends of a byte: (0 - 77) / 10 is -7.7 and (255 - 77) / 10 is
  // 17.8.
  EXPECT_EQ(code_of("dx = -7.7; dy = 17.8; dz = 0"), code_with({{1, '\0'}, {11, static_cast<char>(255)}}));
  // Trailing zeros don't make a number finer than a tenth; the value is judged, not the count of
  // digits.
  EXPECT_EQ(code_of("dx = -7.70000; dy = 17.80; dz = 0"), code_with({{1, '\0'}, {11, static_cast<char>(255)}}));
  // A sum that is in range is fine even when a term alone is not.
  EXPECT_EQ(code_of("dx = 20 - 2.2; dy = 0; dz = 0"), code_with({{1, static_cast<char>(255)}}));
}

TEST(DescribeEquationError, ShowsTheLineWithACaretUnderThePlace) {
  const std::string text = "dx = y; dy = -x + 0.15*y*z; dz = 1 - y^2";
  const auto error = std::get<EquationError>(parse_equations(text));
  // The number 0.15 is at offset 18, shown as column 19. The caret line has the default indent of
  // 2 plus those 18 places, so 20 spaces.
  EXPECT_EQ(describe_equation_error(text, error),
            "column 19: 0.15 is not a multiple of 0.1: a case code holds tenths only\n"
            "  dx = y; dy = -x + 0.15*y*z; dz = 1 - y^2\n"
            "                    ^\n");
}

TEST(DescribeEquationError, NamesTheLineOfAManyLineText) {
  const std::string text = "dx = y\n\tdy = 0.15x\ndz = 0";
  const auto error = std::get<EquationError>(parse_equations(text));
  EXPECT_EQ(describe_equation_error(text, error, 0),
            "line 2, column 7: 0.15 is not a multiple of 0.1: a case code holds tenths only\n"
            "\tdy = 0.15x\n"
            "\t     ^\n");
}

TEST(DescribeEquationError, ShowsACharacterOfSeveralBytesWhole) {
  const std::string text = "dx = \xc3\xa9; dy = 0; dz = 0";  // an accented letter, two bytes
  const auto error = std::get<EquationError>(parse_equations(text));
  // Offsets count bytes, and the place is the first byte of the character. The message has to
  // quote both bytes, since one of them alone is not valid UTF-8.
  EXPECT_EQ(error.offset, 5u);
  EXPECT_EQ(error.message, "expected a term, found '\xc3\xa9'");
}

TEST(DescribeEquationError, NeverEchoesBytesThatCouldDriveTheTerminal) {
  // The literal in the third row is split after \x9b because a hex escape takes in all the hex
  // digits that follow, here the 31 as well. Its two bytes are one character and become a single
  // question mark, while the message names the first byte, 0xC2.
  const struct {
    const char* name;
    std::string text;
    std::string message_part, line;
  } rows[] = {
      {"escape sequence", "dx = y\x1b[2J; dy = 0; dz = 0", "byte 0x1B", "  dx = y?[2J; dy = 0; dz = 0"},
      {"a byte that is no UTF-8", "dx = \xff; dy = 0; dz = 0", "found byte 0xFF", "  dx = ?; dy = 0; dz = 0"},
      {"a C1 control in UTF-8", "dx = \xc2\x9b" "31m; dy = 0; dz = 0", "found byte 0xC2", "  dx = ?31m; dy = 0; dz = 0"},
      {"a control byte after the place", "dx = (\x07; dy = 0; dz = 0", "found '('", "  dx = (?; dy = 0; dz = 0"},
  };
  for (const auto& r : rows) {
    const auto error = std::get<EquationError>(parse_equations(r.text));
    EXPECT_NE(error.message.find(r.message_part), std::string::npos) << r.name << ": " << error.message;
    const std::string described = describe_equation_error(r.text, error);
    // The description has three lines: the message, the text and the caret. The two newlines found
    // here cut out the middle one.
    const auto first_end = described.find('\n');
    const auto second_end = described.find('\n', first_end + 1);
    EXPECT_EQ(described.substr(first_end + 1, second_end - first_end - 1), r.line) << r.name;
    // As unsigned char, bytes above 127 stay positive, so the test c < 0x80 rejects them and a
    // failure prints 255 instead of -1.
    for (unsigned char c : described) {
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F && c < 0x80)) << r.name << ": byte " << int(c);
    }
    // The caret stands under the place, as many columns in as the place's offset.
    EXPECT_EQ(described.substr(second_end + 1), std::string(2 + error.offset, ' ') + "^\n") << r.name;
  }
}

TEST(DescribeEquationError, PlacesTheCaretAfterTheEndForAMissingPart) {
  // The text is 14 characters long, so the missing dz is reported at offset 14, column 15. With
  // the indent of 1 passed below, the caret follows 15 spaces.
  const std::string text = "dx = y; dy = 0";
  const auto error = std::get<EquationError>(parse_equations(text));
  EXPECT_EQ(describe_equation_error(text, error, 1),
            "column 15: the equation for dz is missing\n"
            " dx = y; dy = 0\n"
            "               ^\n");
}

// The table of equations parse_flow reads, or a failure naming the error.
CoefficientTable table_of(std::string_view text) {
  const auto parsed = parse_flow(text);
  if (const auto* error = std::get_if<EquationError>(&parsed)) {
    // ADD_FAILURE marks the test as failed but doesn't stop it; the caller goes on with a table of
    // zeros.
    ADD_FAILURE() << "text \"" << text << "\": " << error->message;
    return {};
  }
  return std::get<Flow>(parsed).table;
}

// Takes the decimal straight to a long double in one rounding. A literal without the L suffix
// would be rounded to double first and miss the low bits.
long double decimal(const char* text) { return std::strtold(text, nullptr); }

struct RealRow {
  std::string text;
  std::size_t place;   // the element of the table that holds the coefficient
  long double value;   // what it must be, bit for bit
};

TEST(ParseFlow, ReadsEachCoefficientRoundedOnceFromItsExactValue) {
  const std::string rest = "; dy = 0; dz = 0";
  // In the dx block, element 1 is the constant, 2 is x and 9 is z. The expected quotients divide
  // whole numbers that a long double holds exactly, so they too are rounded only once: 2.5/3 is
  // written as 25/30, and 1/3 + 0.5 as 5/6.
  const std::vector<RealRow> rows = {
      {"dx = 2.6666667*z" + rest, 9, decimal("2.6666667")},
      {"dx = 8/3*z" + rest, 9, 8.0L / 3.0L},
      {"dx = z*8/3" + rest, 9, 8.0L / 3.0L},
      {"dx = -z/3" + rest, 9, -1.0L / 3.0L},
      {"dx = 2.5/3*z" + rest, 9, 25.0L / 30.0L},
      {"dx = 1e-3*x" + rest, 2, decimal("0.001")},
      {"dx = 6.02E+2*x" + rest, 2, 602.0L},
      {"dx = 2*5*x" + rest, 2, 10.0L},
      {"dx = 10*x - 20*x" + rest, 2, -10.0L},
      // Sums are exact before the one rounding: not 0.1L + 0.2L.
      {"dx = 0.1*x + 0.2*x" + rest, 2, decimal("0.3")},
      {"dx = 1/3 + 0.5" + rest, 1, 5.0L / 6.0L},
      {"dx = 100000000000000000000.1*x - 100000000000000000000*x" + rest, 2, decimal("0.1")},
      // More digits than a long double holds are read as strtold reads them.
      {"dx = 3.14159265358979323846264338327950288*x" + rest, 2,
       decimal("3.14159265358979323846264338327950288")},
      {"dx = 1000000*x" + rest, 2, 1e6L},
      {"dx = 1e-300*x" + rest, 2, decimal("1e-300")},
  };
  for (const auto& row : rows) {
    const CoefficientTable table = table_of(row.text);
    EXPECT_EQ(table[row.place], row.value) << row.text;
    // The other 29 coefficients must be 0, which catches a term that is also added somewhere else.
    // Element 0 holds no coefficient and is left out.
    for (std::size_t k = 1; k <= 30; ++k) {
      if (k != row.place) {
        EXPECT_EQ(table[k], 0.0L) << row.text << ": element " << k;
      }
    }
  }
}

TEST(ParseFlow, GivesACodeExactlyWhenEveryCoefficientIsATenthInRange) {
  // The deduced return type is a value, so the code is copied out before the temporary result of
  // parse_flow goes. If the text is refused, std::get throws and the test fails.
  const auto code_of_flow = [](std::string_view text) { return std::get<Flow>(parse_flow(text)).code; };
  EXPECT_EQ(code_of_flow("dx = y; dy = -x + y*z; dz = 1 - y^2"), catalogue_code("A"));
  // A quotient counts by its exact value: 2/2, 10/10 and 5/5 are each 1, so the code is the same
  // as above.
  EXPECT_EQ(code_of_flow("dx = 2/2*y; dy = -x + 10/10*y*z; dz = 5/5 - y^2"), catalogue_code("A"));
  EXPECT_EQ(code_of_flow("dx = y/2; dy = 0; dz = 0"), code_with({{6, static_cast<char>(77 + 5)}}));
  EXPECT_EQ(code_of_flow("dx = -7.7; dy = 17.8; dz = 0"), code_with({{1, '\0'}, {11, static_cast<char>(255)}}));
  // Rossler's coefficients are tenths in range: it is a code.
  EXPECT_EQ(code_of_flow("dx = -y - z; dy = x + 0.2*y; dz = 0.2 + x*z - 5.7*z").size(), 31u);
  // Each text is a valid flow that no code can hold: 17.9 and -7.8 lie one tenth outside the
  // range, 0.25 and 8/3 are no tenths, and the last has both kinds, 28 and 8/3.
  for (const char* no_code : {"dx = 17.9; dy = 0; dz = 0", "dx = -7.8*x; dy = 0; dz = 0",
                              "dx = 0.25*y; dy = 0; dz = 0", "dx = 8/3*z; dy = 0; dz = 0",
                              "dx = 10*y - 10*x; dy = 28*x - y - x*z; dz = x*y - 8/3*z"}) {
    EXPECT_EQ(code_of_flow(no_code), "") << no_code;
  }
}

TEST(ParseFlow, ReadsBackTheListingOfAnyTable) {
  std::mt19937 random(27);
  // Divided by 3 below, these stay under 334 in magnitude, well within the limit of 1e6 that
  // parse_flow sets, so no listing is refused for its size.
  std::uniform_real_distribution<double> value(-1000, 1000);
  std::uniform_int_distribution<int> kind(0, 3);
  for (int trial = 0; trial < 500; ++trial) {
    CoefficientTable table{};
    for (std::size_t k = 1; k <= 30; ++k) {
      // Zeros, tenths, and long doubles of all 64 bits (a double's value divided by 3).
      switch (kind(random)) {
        case 0: break;
        // Any byte gives a valid tenth, from -7.7 for 0 to 17.8 for 255.
        case 1: table[k] = coefficient_value(static_cast<unsigned char>(random() % 256)); break;
        default: table[k] = static_cast<long double>(value(random)) / 3.0L; break;
      }
    }
    const std::string text = format_equations(table);
    ASSERT_EQ(table_of(text), table) << "trial " << trial << ": " << text;
  }
}

TEST(ParseFlow, RefusesWhatNoIntegrationCanTake) {
  const std::string rest = "; dy = 0; dz = 0";
  // The limit of 1e6 is itself allowed: 1000000*x is read above, 1000001 is refused here. As with
  // codes, the sum is judged and not its parts: the two terms of 1e300 cancel, and the error names
  // the 1e299 left over, at the last y term.
  const std::vector<ErrorRow> rows = {
      {"dx = 1000001*y" + rest, 6, "the coefficient 1000001 is beyond 1e+06 in magnitude"},
      {"dx = -2e6*y" + rest, 7, "the coefficient -2e+06 is beyond 1e+06"},
      {"dx = 1e300*y - 1e300*y + 1e299*y" + rest, 26, "the y terms of dx add up to 1e+299, beyond"},
      {"dx = 1e399*1e399*y" + rest, 6, "the coefficient 1e+798 is beyond"},
      {"dx = 1e401*y" + rest, 6, "the exponent of 1e401... is beyond 400"},
      {"dx = inf*y" + rest, 6, "'inf' is not a coefficient a flow can have"},
      {"dx = NaN" + rest, 6, "'NaN' is not a coefficient"},
      {"dx = y/0" + rest, 7, "division by zero"},
      {"dx = y/(2)" + rest, 8, "expected a number after '/'"},
      {"dx = 18y; dy = x^3; dz = 0", 16, "degree 3"},  // 18 is fine here
  };
  // A text of many factors is refused before its exact product takes long.
  std::string factors = "dx = ";
  // Each factor is within the exponent limit of 400, so only the product, 1e80000 after 200
  // factors, is too long. The error points at offset 5, where the term starts.
  for (int k = 0; k < 200; ++k) factors += "1e400*";
  const auto many = parse_flow(factors + "1e-400*x" + rest);
  ASSERT_TRUE(std::holds_alternative<EquationError>(many));
  EXPECT_EQ(std::get<EquationError>(many).offset, 5u);
  EXPECT_NE(std::get<EquationError>(many).message.find("too many digits"), std::string::npos);
  for (const auto& row : rows) {
    const auto parsed = parse_flow(row.text);
    const auto* error = std::get_if<EquationError>(&parsed);
    ASSERT_NE(error, nullptr) << row;
    EXPECT_EQ(error->offset + 1, row.column) << row << ": " << error->message;
    EXPECT_NE(error->message.find(row.message_part), std::string::npos) << row << ": " << error->message;
  }
}

}  // namespace
}  // namespace flow
