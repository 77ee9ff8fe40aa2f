// The nineteen built-in flows, cases "A" to "S", looked up by letter. Choosing a case at
// the prompt is the app's (app/case_selection.h).
#pragma once
#include <array>
#include <string>
#include <string_view>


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

// The code of a case letter ("A".."S", upper case), or nullptr.
const char* catalogue_code(std::string_view letter);

}  // namespace flow
