// Rows that several commands' option tables share (the run's, explore's, ...): each row's
// name, value name, help line and reading of the value exist here once, and a command
// binds a row to a field of its own options struct with option().
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/parser.h"
#include "explore/view_angles.h"
#include "flow/coefficients.h"
#include "flow/vector_field.h"

namespace app {

// --scale: up to 2560 x 1600 pictures, 24 of them held at once (about 100 MB).
constexpr int min_scale = 1;
constexpr int max_scale = 8;

// A row of a table before it is bound to a command's struct: it reads its value into a T.
template <class T>
struct OptionRow {
  const char* long_name;
  char short_name;
  const char* value_name;  // nullptr: takes no value
  std::string help;
  std::optional<std::string> (*read)(T& field, const std::string& value);
};

// `row` reading into the field `field` of the command's struct `O`.
template <class O, class T>
cli::Option<O> option(OptionRow<T> row, T O::*field) {
  const auto read = row.read;
  return {row.long_name, row.short_name, row.value_name, std::move(row.help),
          [read, field](O& o, const std::string& value) { return read(o.*field, value); }};
}

// `row` with a help line of the command's own (for a command that uses the option in a
// way of its own).
template <class T>
OptionRow<T> worded(OptionRow<T> row, std::string help) {
  row.help = std::move(help);
  return row;
}

// --out DIR, --flow EQUATIONS, --name NAME, --scale N, --view YAW[,PITCH[,ZOOM]], --start X,Y,Z,
// --help, --version.
OptionRow<std::string> out_row();
OptionRow<std::optional<flow::Flow>> flow_row();
OptionRow<std::string> name_row();
OptionRow<int> scale_row();
OptionRow<std::optional<explore::ViewAngles>> view_row();
OptionRow<std::optional<flow::Point>> start_row();
OptionRow<bool> help_row();
OptionRow<bool> version_row();

// The readings of numbers the rows and the tables share.
// "lo to hi", the way the messages and the help give a range.
std::string range_text(int lo, int hi);
// A decimal number such as 1000, 0.02 or 1e6: digits, one point, an exponent; nothing else.
std::optional<long double> decimal_value(const std::string& text);
// A whole decimal number in lo..hi, nothing before or after it.
std::optional<int> whole_number(const std::string& text, int lo, int hi);
// A setting as the shortest text that reads back as its double.
std::string number_text(long double v);

// The command tail of the words a command line holds: joined by single blanks, leading
// blanks removed.
std::string selection_of(const std::vector<std::string>& words);

// The selection once --flow is applied, which takes the place of the selection words (a
// usage error message when both are given, or --name without --flow): the name of --name
// when given, else the flow's code when it has one, else flow_name's digest. The modes then
// take the flow itself from --flow (select_flow), and the selection only names its files.
std::optional<std::string> apply_flow(std::string& selection, const std::optional<flow::Flow>& flow,
                                      const std::string& name);

// For a word that looks like an option but is a 31-character code starting with '-': the
// message telling to put it after '--' (cli::Rules::explain_unknown).
std::optional<std::string> explain_code_word(const std::string& word);

}  // namespace app
