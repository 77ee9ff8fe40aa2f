/*
 * Reads a command line against a table of options, and makes the help text, the manual page and
 * the bash completion script from the same kind of table. parse_with walks the words once, looks
 * each option up, settles whether it has a value and hands both to the caller's apply, stopping at
 * the first error. The three generators return text and share no state with the parser or each
 * other. An option's value_name and next_word_is_value steer them all: no value_name is a plain
 * flag, value_name alone needs a value, and both together make the value optional.
 */
#include "cli/parser.h"

#include <algorithm>

#include "platform/text_escape.h"

namespace cli {

namespace {

// Matches whole names, with no abbreviations. The result points into `options`, and parse_with
// relies on that to work out the option's index.
const OptionInfo* find_long(const std::vector<OptionInfo>& options, const std::string& name) {
  for (const auto& o : options) {
    if (name == o.long_name) return &o;
  }
  return nullptr;
}

const OptionInfo* find_short(const std::vector<OptionInfo>& options, char name) {
  for (const auto& o : options) {
    // A short_name of 0 means the option has none, so it must not match a NUL character.
    if (o.short_name != 0 && o.short_name == name) return &o;
  }
  return nullptr;
}

// True for "--", and for a word that names one of the options or of `others` (with or
// without a value): such a word after an option that needs a value means the value was
// left out.
bool names_an_option(const std::vector<OptionInfo>& options, const std::vector<std::string>& others,
                     const std::string& word) {
  if (word == "--") return true;
  // A word such as "-5" counts as a value unless 5 is a short option, and "-12" always does, being
  // neither two characters long nor led by "--". Negative numbers can so follow an option.
  if (word.size() == 2 && word[0] == '-') return find_short(options, word[1]) != nullptr;
  if (word.rfind("--", 0) != 0) return false;
  // For "--out=DIR" the '=' is at 5, and 5 - 2 = 3 characters from position 2 give "out".
  const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
  return find_long(options, name) != nullptr || std::find(others.begin(), others.end(), name) != others.end();
}

// A text as roff shows it: backslashes doubled, a leading dot or quote escaped, the
// hyphen-minus of options kept as such.
std::string roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // roff takes a line that starts with a dot or quote as a request. The zero-width \& before it
    // keeps it as text, so ".5" is written "\&.5".
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// The option as its help line names it: "-h, --help" or "--out DIR" or "--gif[=FILE]".
std::string option_title(const OptionInfo& o) {
  std::string shown = o.short_name ? std::string("-") + o.short_name + ", " : "";
  shown += "--" + std::string(o.long_name);
  // An optional value's name brings its own "[=", so no space is put before it.
  if (o.value_name) shown += (o.next_word_is_value ? "" : " ") + std::string(o.value_name);
  return shown;
}

// Searches inside the value's name, so "FILE" is found in "[=FILE]" as well.
bool takes_path(const OptionInfo& o, const char* kind) {
  return o.value_name && std::string(o.value_name).find(kind) != std::string::npos;
}

}  // namespace

std::string printable(const std::string& word) {
  return platform::escape_bytes(word, platform::EscapeRule::printable_ascii);
}

// The text up to the first line break becomes the first field and the rest the second, without the
// break itself.
UsageError usage_error(const std::string& text) {
  const auto nl = text.find('\n');
  if (nl == std::string::npos) return UsageError{text, ""};
  return UsageError{text.substr(0, nl), text.substr(nl + 1)};
}

// apply receives the option's index in `options` and its value, which is empty for a flag or an
// optional value left out. It is called as the words are read, so options before a faulty one have
// already been applied when the error is returned.
std::variant<Parsed, UsageError> parse_with(
    const std::vector<OptionInfo>& options, const std::vector<std::string>& args, const Rules& rules,
    const std::function<std::optional<std::string>(std::size_t, const std::string&)>& apply) {
  Parsed parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as words, as does everything after "--".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (!rules.words) {
        return UsageError{"unexpected word '" + printable(arg) + "': " + rules.command + " takes options only", ""};
      }
      parsed.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionInfo* spec = nullptr;
    std::optional<std::string> inline_value;
    std::string shown;
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      if (const auto eq = name.find('='); eq != std::string::npos) {
        // The split is at the first '=', so "--set=a=b" gives the name "set" and the value "a=b".
        // The value must be copied before resize cuts it off.
        inline_value = name.substr(eq + 1);
        name.resize(eq);
      }
      spec = find_long(options, name);
      shown = "--" + name;
    } else if (arg.size() == 2) {
      spec = find_short(options, arg[1]);
      shown = arg;
    }
    if (!spec) {
      if (rules.explain_unknown) {
        if (auto message = rules.explain_unknown(arg)) return UsageError{*message, ""};
      }
      return UsageError{"unknown option '" + printable(shown.empty() ? arg : shown) + "'", ""};
    }
    // An empty list allows every option. From here on shown is a name found in the table, so it
    // needs no printable.
    if (!rules.allowed.empty() &&
        std::find(rules.allowed.begin(), rules.allowed.end(), spec->long_name) == rules.allowed.end()) {
      return UsageError{"option '" + shown + "' does not go with '" + rules.command + "'", ""};
    }
    std::string value;
    if (spec->value_name && spec->next_word_is_value) {
      if (inline_value) {
        // "--gif=" is refused because an empty value would look to apply like "--gif" alone.
        if (inline_value->empty()) return UsageError{"option " + shown + "= needs a value after '='", ""};
        value = *inline_value;
      } else if (i + 1 < args.size() && spec->next_word_is_value(args[i + 1])) {
        value = args[++i];
      }
    } else if (spec->value_name) {
      // A next word that is one of the options itself (or "--") means the value was left
      // out; such a value can still be given as --name=value.
      if (inline_value) {
        // An empty value is let through here: "--out=" passes "" to apply, which can refuse it.
        value = *inline_value;
      } else if (i + 1 < args.size() && !names_an_option(options, rules.other_options, args[i + 1])) {
        value = args[++i];
      } else {
        return UsageError{"option '" + shown + "' needs a value " + spec->value_name, ""};
      }
    } else if (inline_value) {
      return UsageError{"option '" + shown + "' takes no value", ""};
    }
    // Options are remembered by long name, so a short form followed by the long form of the same
    // option is caught too, before apply sees the second value.
    if (!rules.repeats && parsed.given.count(spec->long_name)) {
      return UsageError{"option '--" + std::string(spec->long_name) + "' is given twice", ""};
    }
    if (auto message = apply(static_cast<std::size_t>(spec - options.data()), value)) return usage_error(*message);
    parsed.given.insert(spec->long_name);
  }
  return parsed;
}

// Fills lines up to 80 bytes, with later lines indented to the width of `lead`. Runs of spaces
// shrink to one, while line breaks in `words` are kept. A word too long for a line is not split
// and runs past the width.
std::string wrapped(const std::string& lead, const std::string& words) {
  constexpr std::size_t width = 80;
  const std::string indent(lead.size(), ' ');
  std::string out = lead;
  std::size_t line = lead.size();
  bool line_empty = true;
  std::size_t pos = 0;
  // pos may equal the size, where the word is empty; the step to end + 1 then ends the loop. Empty
  // `words` thus give `lead` and a line break.
  while (pos <= words.size()) {
    const std::size_t end = std::min(words.find_first_of(" \n", pos), words.size());
    const std::string word = words.substr(pos, end - pos);
    if (!word.empty()) {
      // The 1 is the space before the word: at 74, a word of 5 makes 80 and fits, and one of 6
      // goes to the next line.
      if (!line_empty && line + 1 + word.size() > width) {
        out += "\n" + indent;
        line = indent.size();
        line_empty = true;
      }
      if (!line_empty) {
        out += ' ';
        ++line;
      }
      out += word;
      line += word.size();
      line_empty = false;
    }
    if (end < words.size() && words[end] == '\n') {
      out += "\n" + indent;
      line = indent.size();
      line_empty = true;
    }
    pos = end + 1;
  }
  return out + "\n";
}

// A null `names` lists every option. Otherwise the table's order is kept, not that of `names`, and
// a name not in the table is passed over.
std::string options_help(const std::vector<OptionInfo>& options, const std::vector<std::string>* names) {
  std::string text;
  for (const auto& o : options) {
    if (names && std::find(names->begin(), names->end(), o.long_name) == names->end()) continue;
    std::string shown = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    shown += "--" + std::string(o.long_name);
    if (o.value_name) shown += (o.next_word_is_value ? "" : " ") + std::string(o.value_name);
    // Two spaces, a title padded to 22 and one more space make a lead of 25, so help texts line
    // up. A title of 30 gives 33, and its help is indented to that width instead.
    if (shown.size() < 22) shown.resize(22, ' ');
    text += wrapped("  " + shown + " ", *o.help);
  }
  return text;
}

// The first page's summary serves as the program's own in NAME, so the order of `pages` matters. A
// page without a name holds the options that belong to no command.
std::string manual_page(const std::string& program, const std::string& version, const std::string& description,
                        const std::vector<CommandPage>& pages) {
  std::string upper = program;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::string page = ".TH " + upper + " 1 \"\" \"" + roff(program + " " + version) + "\" \"User Commands\"\n";
  page += ".SH NAME\n" + roff(program) + " \\- " + roff(pages.empty() ? "" : pages.front().summary) + "\n";
  page += ".SH SYNOPSIS\n.nf\n";
  // .nf keeps the synopsis lines as they are. A line break is added where one is missing, since
  // the next request must start a line.
  for (const auto& p : pages) page += roff(p.synopsis) + (p.synopsis.ends_with("\n") ? "" : "\n");
  page += ".fi\n.SH DESCRIPTION\n";
  std::size_t at = 0;
  while (at < description.size()) {
    // Paragraphs are parted by an empty line, and end + 2 steps over its two breaks; after the
    // last one, at passes the size and the loop ends.
    const auto end = std::min(description.find("\n\n", at), description.size());
    page += ".PP\n" + roff(description.substr(at, end - at)) + "\n";
    at = end + 2;
  }
  for (const auto& p : pages) {
    page += ".SH " + roff(p.name.empty() ? std::string("OPTIONS") : "COMMAND: " + p.name) + "\n";
    if (!p.name.empty()) page += ".PP\n" + roff(p.summary) + "\n";
    for (const auto& o : p.options) page += ".TP\n.B " + roff(option_title(o)) + "\n" + roff(*o.help) + "\n";
  }
  return page;
}

// Collects for each top-level command the words that may follow it and the options that take a
// file or directory, then writes a shell function that chooses among them by the command and the
// previous word.
std::string bash_completion(const std::string& program, const std::vector<CommandPage>& pages) {
  std::string fn = "_" + program;
  // A dash in the program's name becomes an underscore in the function's: "my-tool" gives
  // "_my_tool".
  for (char& c : fn) c = (c == '-' ? '_' : c);
  // The commands in order, each with the words that may follow it: its options, and the
  // names of its own commands ("merge" after "catalogue").
  std::vector<std::pair<std::string, std::string>> words;
  std::vector<std::pair<std::string, std::string>> files, dirs;
  // Finds or adds the text kept under a name; a vector of pairs keeps the order of first use.
  // Adding may move the elements, so a reference stays good only until another name is added to
  // the same list.
  auto entry = [](std::vector<std::pair<std::string, std::string>>& list, const std::string& name) -> std::string& {
    for (auto& [key, value] : list) {
      if (key == name) return value;
    }
    list.emplace_back(name, "");
    return list.back().second;
  };
  std::string commands;
  for (const auto& p : pages) {
    const auto blank = p.name.find(' ');
    const std::string top = p.name.substr(0, blank);
    if (blank != std::string::npos) {
      // "catalogue merge" adds "merge" to the words after "catalogue". Its own options are not
      // collected, and it is not offered as a first word.
      entry(words, top) += " " + p.name.substr(blank + 1);
      continue;
    }
    if (!top.empty()) commands += (commands.empty() ? "" : " ") + top;
    // This reference into words holds through the loop below, because the calls to entry there add
    // to files and dirs only.
    std::string& list = entry(words, top);
    for (const auto& o : p.options) {
      list += " --" + std::string(o.long_name);
      if (o.short_name) list += std::string(" -") + o.short_name;
      if (takes_path(o, "FILE")) entry(files, top) += "|--" + std::string(o.long_name);
      if (takes_path(o, "DIR")) entry(dirs, top) += "|--" + std::string(o.long_name);
    }
  }
  std::string cases;
  for (const auto& [name, list] : words) {
    cases += "    '" + name + "')\n";
    const std::string& f = entry(files, name);
    const std::string& d = entry(dirs, name);
    // substr(1) drops the first '|', so "|--in|--map" becomes the pattern "--in|--map". The return
    // ends the function with file names, before the option words are considered.
    if (!f.empty()) cases += "      case \"$prev\" in " + f.substr(1) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return;; esac\n";
    if (!d.empty()) cases += "      case \"$prev\" in " + d.substr(1) + ") COMPREPLY=($(compgen -d -- \"$cur\")); return;; esac\n";
    cases += "      opts='" + list.substr(list.empty() ? 0 : 1) + "';;\n";
  }
  std::string script = "# bash completion for " + program + ", made from its option tables\n";
  script += fn + "() {\n";
  script += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" command='' opts=''\n";
  script += "  local commands='" + commands + "'\n";
  script += "  if [ \"$COMP_CWORD\" -gt 1 ]; then\n";
  // The spaces around both sides make the match one of whole words, so "cat" is not taken for
  // "catalogue". With no match command stays empty and selects the case '' of the unnamed page, if
  // there is one.
  script += "    case \" $commands \" in *\" ${COMP_WORDS[1]} \"*) command=\"${COMP_WORDS[1]}\";; esac\n";
  script += "  fi\n";
  script += "  case \"$command\" in\n" + cases + "  esac\n";
  // The first word completes to a command unless it starts with a dash; then, and for later words,
  // the words in opts are offered.
  script += "  if [ \"$COMP_CWORD\" -eq 1 ] && [[ \"$cur\" != -* ]]; then\n";
  script += "    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n";
  script += "  else\n";
  script += "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
  script += "  fi\n";
  script += "}\n";
  // With -o default, bash falls back to file names when the function offers nothing.
  script += "complete -o default -F " + fn + " " + program + "\n";
  return script;
}

}  // namespace cli
