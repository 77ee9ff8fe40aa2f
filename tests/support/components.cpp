/*
 * Works out the one line a test skips with when something it needs is absent. A command is looked
 * up on PATH and then in a fixed table for its package, a Python module is tried by really
 * importing it, and an empty string means that nothing is missing.
 */
#include "support/components.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/virtual_display.h"

namespace test_support {

namespace {

// The Debian package of each command the tests use.
struct Source {
  const char* command;
  const char* package;
};
constexpr Source sources[] = {
    {"Xvfb", "xvfb"},          {"xdotool", "xdotool"},         {"xwininfo", "x11-utils"},
    {"import", "imagemagick"}, {"identify", "imagemagick"}, {"sox", "sox"},
};

// A command outside the table gives "", and missing_commands then leaves the bracketed package
// part off its line.
std::string package_of(std::string_view command) {
  for (const auto& s : sources) {
    if (command == s.command) return s.package;
  }
  return "";
}

}  // namespace

std::string missing_commands(std::initializer_list<const char*> commands) {
  for (const char* command : commands) {
    if (in_path(command)) continue;
    const std::string package = package_of(command);
    return "needs " + std::string(command) + (package.empty() ? "" : " (Debian package " + package + ")");
  }
  return "";
}

std::string missing_python_module(const char* module) {
  const std::string command = "/usr/bin/python3 -c 'import " + std::string(module) + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) return "";
  return "needs the Python module " + std::string(module) + " (Debian package python3-" + module + ")";
}

// Only the exact text "1" counts: unset, empty or "true" all mean skip.
bool every_component_required() {
  const char* all = std::getenv("QUADFLOW_ALL_COMPONENTS");
  return all && std::strcmp(all, "1") == 0;
}

}  // namespace test_support
