// Builds a small gallery for the browser test: four built-in cases and two flows whose
// codes hold the bytes a page must escape (< > & " ' and backslash, a byte above 127),
// with short integrations so that it takes a second or so. Usage: make_test_site DIR
#include <cstdio>
#include <string>

#include "gallery/builder.h"
#include "gallery/equilibria.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_site DIR\n");
    return 2;
  }
  std::vector<gallery::SiteFlow> flows;
  for (const gallery::SiteFlow& f : gallery::builtin_flows()) {
    if (f.name == "A" || f.name == "B" || f.name == "G" || f.name == "S") flows.push_back(f);
  }
  // Case B with some zero coefficients written with bytes that need escaping in HTML,
  // in a string and in a shell; and a code with a byte above 127 ('M' + 0x40 -> 6.4).
  flows.push_back(gallery::code_flow("<MMMMMMMWMMMWMMMCMMMMWMMCMMMMMM", "catalogue"));
  std::string odd = "Q&MMMMMMWMMMWMMMCMMMMWMMCMMM'\"\\";
  flows.push_back(gallery::code_flow(odd, "catalogue"));
  std::string high = "QMMMMMMMWMMMWMMMCMMMMWMMCMMMMMM";
  high[1] = static_cast<char>(0x8D);
  flows.push_back(gallery::code_flow(high, "catalogue"));

  gallery::BuildSettings settings;
  settings.pictures.steps = {20000, 300000};
  settings.spectrum.transient = 50;
  settings.spectrum.time = 400;
  settings.equilibria = gallery::analysed_equilibria;
  auto files = platform::make_disk_file_system();
  const auto built = gallery::build_gallery(flows, argv[1], settings, *files);
  if (const auto* err = std::get_if<platform::Error>(&built)) {
    std::fprintf(stderr, "%s\n", platform::error_report(*err).c_str());
    return 1;
  }
  std::printf("%s\n", std::get<gallery::BuildReport>(built).index.c_str());
  return 0;
}
