// The option parser every command of the program shares. A command describes its options
// in a table (names, the value each takes, the help line, what it does with the value);
// the parser reads the words after the command's name by that table with one set of rules
// and words every fault the same way:
//   unknown option '--x'            an option the table does not hold
//   option '--db' needs a value FILE  no value, or the next word is an option itself
//   option '--json' takes no value  --json=1
//   option '--db' is given twice    (for the tables that refuse repeats)
//   unexpected word 'x': ...        a word for a command that takes none
// "--" ends the options: every later word is a word, even one that starts with "-".
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace cli {

// A command line that cannot be run; `message` names the problem in one line, with any
// byte of the command line that is not printable written as \xHH. `detail` holds lines to
// show under it, each ended by "\n", or nothing.
struct UsageError {
  std::string message;
  std::string detail;
};

// What an option does with its value (empty for an option without one): nothing to say,
// or the message of a usage error (its first line the message, any further lines the
// detail).
template <class Target>
using Apply = std::function<std::optional<std::string>(Target&, const std::string& value)>;

// One option of a table.
template <class Target>
struct Option {
  const char* long_name;
  char short_name;         // 0: none
  const char* value_name;  // nullptr: takes no value
  std::string help;        // may hold line ends of its own
  Apply<Target> apply;
  // For a value that may be left out: whether the next word is the value. Without it an
  // optional value is only given as --name=VALUE. nullptr: the value is required.
  bool (*next_word_is_value)(const std::string& word) = nullptr;
};

// An option as the parser and the generated texts see it, whatever the command's type.
struct OptionInfo {
  const char* long_name;
  char short_name;
  const char* value_name;
  const std::string* help;
  bool (*next_word_is_value)(const std::string& word);
};

template <class Target>
std::vector<OptionInfo> infos(const std::vector<Option<Target>>& table) {
  std::vector<OptionInfo> out;
  for (const auto& o : table) out.push_back({o.long_name, o.short_name, o.value_name, &o.help, o.next_word_is_value});
  return out;
}

// How a command treats what is not an option of its table.
struct Rules {
  // The command as the messages name it ("search", "catalogue merge"); empty: the program.
  std::string command;
  // Whether words (not options) are taken; when not, the first one is a usage error
  // "unexpected word 'W': COMMAND takes options only".
  bool words = false;
  // Whether an option may be given twice (the later value wins); when not, the second
  // is a usage error.
  bool repeats = false;
  // The options of the table this command accepts, all when empty; another one of the
  // table is "option '--x' does not go with 'COMMAND'".
  std::vector<std::string> allowed;
  // Long names of options of other tables (the program's, for a command that takes a part
  // of them) that are no value either: `analyze --out --gif` is a missing value, not a
  // directory named "--gif".
  std::vector<std::string> other_options;
  // For a word that looks like an option but is none: a message of the command's own in
  // place of "unknown option", or nullopt.
  std::function<std::optional<std::string>(const std::string& word)> explain_unknown;
};

// What a command line holds besides what the options did: its words, in order, and the
// long names of the options given.
struct Parsed {
  std::vector<std::string> words;
  std::set<std::string> given;
};

// The core of parse() for any table: `apply(i, value)` runs option i of `options`.
std::variant<Parsed, UsageError> parse_with(
    const std::vector<OptionInfo>& options, const std::vector<std::string>& args, const Rules& rules,
    const std::function<std::optional<std::string>(std::size_t, const std::string&)>& apply);

// Reads `args` (the words after the command's name) by `table` into `target`.
template <class Target>
std::variant<Parsed, UsageError> parse(const std::vector<Option<Target>>& table, const std::vector<std::string>& args,
                                       const Rules& rules, Target& target) {
  return parse_with(infos(table), args, rules,
                    [&](std::size_t i, const std::string& value) { return table[i].apply(target, value); });
}

// A message of a handler as a usage error: its first line the message, the rest the detail.
UsageError usage_error(const std::string& text);

// A word of the command line as a message may show it: bytes outside the printable range
// (which could drive the terminal) written as \xHH.
std::string printable(const std::string& word);

// `lead` and then `words`, broken at blanks into lines of at most 80 columns, and at the
// line ends `words` holds; the lines after the first are indented as far as `lead` is long.
std::string wrapped(const std::string& lead, const std::string& words);

// The lines --help gives for the options (those named in `names` only, when it is not
// null), in the order of the table: "  -h, --help  TEXT", the texts in one column.
std::string options_help(const std::vector<OptionInfo>& options, const std::vector<std::string>* names = nullptr);

// One command for the manual page and the completion.
struct CommandPage {
  std::string name;      // "" for the program itself, "analyze", "catalogue merge", ...
  std::string synopsis;  // its usage lines, one a line
  std::string summary;   // one paragraph
  std::vector<OptionInfo> options;
};

// The manual page (roff, section 1) of `program`: the name, a synopsis of every command,
// the description `description` (plain paragraphs separated by empty lines), then a
// section per command with its options as a tagged list.
std::string manual_page(const std::string& program, const std::string& version, const std::string& description,
                        const std::vector<CommandPage>& pages);

// A bash completion script for `program`: the command names as the first word, then the
// options of the command given (of the program itself without one); after an option that
// takes a FILE or DIR, file or directory names.
std::string bash_completion(const std::string& program, const std::vector<CommandPage>& pages);

}  // namespace cli
