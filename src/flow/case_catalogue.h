// The nineteen built-in flows, cases "A" to "S", and the choice of the case of a run:
// from the command line, or by a key pressed at the prompt.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/machine.h"

namespace flow {

struct CatalogueEntry {
  const char* letter;
  const char* code;
};

// Catalogue order, "A" first. Known at compile time, so that code specialised for the
// built-in flows can be derived from it.
inline constexpr std::array<CatalogueEntry, 19> case_catalogue = {{
    {"A", "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM"},
    {"B", "QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM"},
    {"C", "QMMMMMMMWMMMWMMMCMMMMWMCMMMMMMM"},
    {"D", "QMMMMMCMMMMMWMMMMMMWMMMMMWMkMMM"},
    {"E", "QMMMMMMMWMMMMWMMCMMMMW%MMMMMMMM"},
    {"F", "QMMMMMWMMWMMCMMMRMMMMMMWMMMMMCM"},
    {"G", "QMQMMMMMMWMMMMMWCMMMMMCMMMWMMMM"},
    {"H", "QMMMMMCMMMWMWMMMRMMMMMWMMMMMMCM"},
    {"I", "QMMMMMKMMMMMWMMMMMMWMMWMMMMWMCM"},
    {"J", "QMMMMMMMMaMMMMMM9MMWMMCMMMWWMMM"},
    {"K", "QMMMWMMMMCMMWMMMCMMMMMWMMMMMMPM"},
    {"L", "QMMMMMWMMtMMMVMMCMMMMWCMMMMMMMM"},
    {"M", "QMMMMMMMMCMMMCMMCMMMM^^MMMWMMMM"},
    {"N", "QMMMMM9MMMMMWMMMMMMMWWMMMMWMM9M"},
    {"O", "QMMMMMWMMMMMWMMMMMMCMMWMMWhMMMM"},
    {"P", "QMMMMMhMMWMMCMMMMWMMMMWMMMWMMMM"},
    {"Q", "QMMMMMMMMCMMWMMMCMMMMMlMMMMWMRM"},
    {"R", "QVMMMMCMMMMQMMMMMMMWMMMMWMMMMCM"},
    {"S", "QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM"},
}};

// The prompt, 30 characters, the last a blank.
inline constexpr std::string_view case_prompt = "Choose case to analyze (A-S): ";

// Input that ended while the prompt waited: no key can ever come.
inline constexpr int input_past_end = 62;
// Wrong keys at the prompt after which keys that no person types end it as above.
inline constexpr int max_wrong_keys_without_terminal = 1000;

// Chooses the case. A `selection` of exactly 31 characters is the case code itself and
// is kept unchanged. Otherwise the selection is upper-cased and looked up; when it names
// no case the beep sounds and the prompt asks for one key, until a case is chosen. On
// return `selection` is the chosen letter (or the 31 characters) and `code` the case code.
// Fails when the keyboard's input has ended while the prompt waits, or when keys that no
// person types (Keyboard::interactive) gave max_wrong_keys_without_terminal wrong keys, and with
// platform::program_break when a break is requested there.
platform::Status select_case(platform::Machine& machine, std::string& selection, std::string& code);

// The code of a case letter ("A".."S", upper case), or nullptr.
const char* catalogue_code(std::string_view letter);

}  // namespace flow
