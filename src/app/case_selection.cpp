/*
 * Settles which flow a command works on. select_case holds the only prompt loop: it takes the
 * given selection first and asks for keys only when that names no case, writing the result back
 * into `selection`. The two choose functions run the same logic on a machine built around a given
 * stream, and a flow passed in by the caller bypasses the prompt altogether.
 */
#include "app/case_selection.h"

#include "flow/case_catalogue.h"
#include "flow/coefficients.h"
#include "platform/text_escape.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"

namespace app {

namespace {
// Changes only the bytes a to z, whatever the locale, and leaves others as they are.
void to_upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}
}  // namespace

std::string not_a_selection(const std::string& selection) {
  return "'" + platform::escape_bytes(selection, platform::EscapeRule::printable_ascii) + "' is not a selection";
}

std::optional<std::string> selection_complaint(const std::string& selection, bool analysis) {
  // A text of the code's length is accepted by length alone; its characters are not looked at
  // here.
  if (selection.empty() || selection.size() == flow::case_code_length) return std::nullopt;
  std::string upper = selection;
  to_upper(upper);
  if (flow::catalogue_code(upper) || (analysis && upper == "ALL")) return std::nullopt;
  std::string line = not_a_selection(selection) + ": give a case letter A to S or a 31-character case code";
  if (upper == "ALL") line += " ('all' goes with --analyze)";
  // The length is added for texts that may be a miscounted code: 30 characters or more than 31. A
  // five-character word gets no such note.
  if (selection.size() > flow::case_code_length || selection.size() + 1 == flow::case_code_length) {
    line += " (this one has " + std::to_string(selection.size()) + " characters)";
  }
  return line;
}

platform::Status select_case(platform::Machine& machine, std::string& selection, std::string& code) {
  if (selection.size() == flow::case_code_length) {
    code = selection;
    return std::nullopt;
  }
  int wrong_keys = 0;
  for (;;) {
    // A selection from the command line skips the prompt in the first round. If it names no case
    // it counts as the first wrong key, is cleared below, and the next round prompts.
    if (selection.empty()) {
      machine.print_text(std::string(case_prompt));
      platform::Keyboard& keys = machine.keyboard();
      // Keys that no person types may never name a case (the bytes of /dev/zero): after
      // this many, the input counts as ended.
      if (!keys.interactive() && wrong_keys >= max_wrong_keys_without_terminal) {
        machine.end_console_line();
        return platform::Error{platform::input_past_end, "select_case",
                               "no case chosen in " + std::to_string(wrong_keys) + " keys"};
      }
      for (;;) {
        // Tested before every poll, so a break ends the wait even when no key arrives.
        if (machine.break_requested()) {
          machine.end_console_line();
          return platform::Error{platform::program_break, "select_case", "break"};
        }
        selection = keys.poll_key();
        if (selection.size() == 1 && selection[0] == 27) {
          machine.end_console_line();
          return platform::Error{escape_at_prompt, "select_case", "ESC"};
        }
        if (!selection.empty()) break;
        // Asked only after an empty poll, so keys still waiting are used up before the end of
        // input counts.
        if (keys.at_end()) {
          machine.end_console_line();
          return platform::Error{platform::input_past_end, "select_case",
                                 "input ended before a case was chosen"};
        }
        keys.wait_for_key(100);
      }
      machine.clear_screen();
    }
    // Works on the caller's string, so "b" typed at the prompt is returned as "B".
    to_upper(selection);
    if (const char* found = flow::catalogue_code(selection)) {
      code = found;
      return std::nullopt;
    }
    selection.clear();
    ++wrong_keys;
    machine.beep();
  }
}

platform::Status choose_case_prompting_on(std::FILE* prompt, std::string& selection, std::string& code) {
  // The machine lives only for this call; its silent speaker is why a wrong key makes no sound
  // here.
  platform::Machine machine(platform::make_stdin_keyboard(), platform::make_silent_speaker(),
                            platform::make_disk_file_system(), prompt);
  return select_case(machine, selection, code);
}

platform::Status select_flow(platform::Machine& machine, std::string& selection,
                             const std::optional<flow::Flow>& given, flow::Flow& chosen) {
  // Returns before any prompt, leaving `selection` as it is.
  if (given) {
    chosen = *given;
    return std::nullopt;
  }
  std::string code;
  if (auto error = select_case(machine, selection, code)) return error;
  chosen = flow::flow_of_code(code);
  return std::nullopt;
}

platform::Status choose_flow_prompting_on(std::FILE* prompt, std::string& selection,
                                          const std::optional<flow::Flow>& given, flow::Flow& chosen) {
  if (given) {
    chosen = *given;
    return std::nullopt;
  }
  std::string code;
  if (auto error = choose_case_prompting_on(prompt, selection, code)) return error;
  chosen = flow::flow_of_code(code);
  return std::nullopt;
}

}  // namespace app
