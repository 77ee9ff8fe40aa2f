// The choice of the case of a run: from the command line, or by a key pressed at the
// prompt. The catalogue itself is the flow layer's (flow/case_catalogue.h).
#pragma once
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>

#include "flow/coefficients.h"
#include "platform/error.h"
#include "platform/machine.h"

namespace app {

// The prompt, 30 characters, the last a blank.
inline constexpr std::string_view case_prompt = "Choose case to analyze (A-S): ";
// Wrong keys at the prompt after which keys that no person types end it as the end of
// input does.
inline constexpr int max_wrong_keys_without_terminal = 1000;

// select_case's error number when ESC is pressed at the prompt: no failure, the program
// ends as on ESC during a run (status 0).
inline constexpr int escape_at_prompt = -1;

// For a selection that is neither empty, a case letter nor a 31-character code: the line
// that says so (without "quadflow: " and the line end), naming it and what a selection may
// be. nullopt for a selection that is understood. `analysis`: `all` is understood.
std::optional<std::string> selection_complaint(const std::string& selection, bool analysis);

// The start of that line, "'SEL' is not a selection", as the end-of-input report names the
// selection; the whole selection, whatever it holds (a colon included).
std::string not_a_selection(const std::string& selection);

// Chooses the case. A `selection` of exactly 31 characters is the case code itself and
// is kept unchanged. Otherwise the selection is upper-cased and looked up; when it names
// no case the beep sounds and the prompt asks for one key, until a case is chosen. On
// return `selection` is the chosen letter (or the 31 characters) and `code` the case code.
// Fails with platform::input_past_end when the keyboard's input has ended while the
// prompt waits, or when keys that no person types (Keyboard::interactive) gave
// max_wrong_keys_without_terminal wrong keys; with platform::program_break when a break is
// requested there; and with escape_at_prompt when the key pressed there is ESC.
platform::Status select_case(platform::Machine& machine, std::string& selection, std::string& code);

// select_case for the commands that have no screen of their own: the prompt is written
// on `prompt` (standard error, so that standard output holds only results), the key is
// read from standard input, and a wrong key is not beeped.
platform::Status choose_case_prompting_on(std::FILE* prompt, std::string& selection, std::string& code);

// The flow of a mode: `given` (the flow of --flow) when there is one, the selection then
// only its name; otherwise the case select_case chooses, decoded (flow::flow_of_code).
platform::Status select_flow(platform::Machine& machine, std::string& selection,
                             const std::optional<flow::Flow>& given, flow::Flow& chosen);

// select_flow prompting on `prompt` as choose_case_prompting_on does.
platform::Status choose_flow_prompting_on(std::FILE* prompt, std::string& selection,
                                          const std::optional<flow::Flow>& given, flow::Flow& chosen);

}  // namespace app
