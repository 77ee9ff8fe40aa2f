#include "run/options.h"

#include <functional>
#include <optional>

#include "flow/case_catalogue.h"
#include "flow/equations.h"

namespace run {

namespace {

// One option: its names, whether it takes a value, and what it does with it. A handler
// returns an error message, or nullopt.
struct OptionSpec {
  const char* long_name;
  char short_name;
  const char* value_name;  // nullptr: takes no value
  const char* help;
  std::function<std::optional<std::string>(Options&, const std::string&)> apply;
};

const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = {
      {"out", 0, "DIR", "write the pictures into DIR (created when missing; default: .)",
       [](Options& o, const std::string& v) -> std::optional<std::string> {
         if (v.empty()) return "--out needs a directory name";
         o.out_dir = v;
         return std::nullopt;
       }},
      {"help", 'h', nullptr, "show this help and exit",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.help = true;
         return std::nullopt;
       }},
      {"version", 0, nullptr, "show the version and exit",
       [](Options& o, const std::string&) -> std::optional<std::string> {
         o.version = true;
         return std::nullopt;
       }},
  };
  return table;
}

const OptionSpec* find_long(const std::string& name) {
  for (const auto& spec : option_table()) {
    if (name == spec.long_name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(char name) {
  for (const auto& spec : option_table()) {
    if (spec.short_name != 0 && spec.short_name == name) return &spec;
  }
  return nullptr;
}

}  // namespace

std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> words;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::optional<std::string> inline_value;
    std::string shown;
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      if (const auto eq = name.find('='); eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name.resize(eq);
      }
      spec = find_long(name);
      shown = "--" + name;
    } else if (arg.size() == 2) {
      spec = find_short(arg[1]);
      shown = arg;
    }
    if (!spec) {
      return UsageError{"unknown option '" + (shown.empty() ? arg : shown) +
                        "' (a selection that starts with '-' goes after '--')"};
    }
    std::string value;
    if (spec->value_name) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return UsageError{"option " + shown + " needs a value " + spec->value_name};
      }
    } else if (inline_value) {
      return UsageError{"option " + shown + " takes no value"};
    }
    if (auto message = spec->apply(options, value)) return UsageError{*message};
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) options.selection += ' ';
    options.selection += words[i];
  }
  const auto first = options.selection.find_first_not_of(' ');
  options.selection.erase(0, first == std::string::npos ? options.selection.size() : first);
  return options;
}

std::string help_text() {
  std::string text =
      "Usage: quadflow [OPTIONS] [--] [SELECTION]\n"
      "\n"
      "Draws the strange attractor of a simple chaotic flow from 24 angles, 15 degrees\n"
      "apart, and saves each picture as a 320 x 200, 16-colour bitmap.\n"
      "\n"
      "SELECTION is a case letter A to S (either case), or a 31-character case code: a\n"
      "type letter followed by 30 coefficient letters, each worth (character code - 77)/10,\n"
      "for the terms 1 x x^2 x*y x*z y y^2 y*z z z^2 of dx, then dy, then dz. Without a\n"
      "selection, or with one that names no case, the program asks for a letter.\n"
      "A code that starts with '-' goes after '--'.\n"
      "\n"
      "Cases:\n";
  for (const auto& entry : flow::case_catalogue) {
    text += "  " + std::string(entry.letter) + "  " + flow::format_equations(entry.code) + "\n";
  }
  text +=
      "\n"
      "Options:\n";
  for (const auto& spec : option_table()) {
    std::string names = spec.short_name ? std::string("-") + spec.short_name + ", " : "    ";
    names += "--" + std::string(spec.long_name);
    if (spec.value_name) names += " " + std::string(spec.value_name);
    if (names.size() < 22) names.resize(22, ' ');
    text += "  " + names + " " + spec.help + "\n";
  }
  text +=
      "\n"
      "Files: picture k (0 to 23) of selection SEL is written as Case + SEL + kk + .bmp,\n"
      "for example CaseS00.bmp to CaseS23.bmp. In a name every byte of the selection stays\n"
      "as it is except control bytes, bytes above 126 and / \\ < > : \" | ? *, which are\n"
      "written as % and two hex digits (a slash becomes %2F). Each file is written under a\n"
      "temporary name and renamed into place when complete.\n"
      "\n"
      "Keys: ESC ends a run at once; the pictures saved so far stay.\n"
      "\n"
      "Exit status: 0 when the run ends (after the 24th picture or on ESC), 1 after a\n"
      "run-time error (\"Error N at pgm-ctr: ...\"), 2 for a bad command line.\n";
  return text;
}

std::string version_text() { return "quadflow " QUADFLOW_VERSION "\n"; }

}  // namespace run
