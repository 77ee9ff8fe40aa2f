// The components some tests need beyond the build (an X server, mpirun, a browser, a sound
// tool, a Python module), and the one line such a test skips with when one is missing:
//   QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool");   ->  needs Xvfb (Debian package xvfb)
// scripts/test.sh installs every component and sets QUADFLOW_ALL_COMPONENTS=1, which makes
// a missing one a failure there instead, so that the full command skips nothing.
#pragma once
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// "" when every command is an executable on PATH; else the line that names the first
// missing one and its Debian package.
std::string missing_commands(std::initializer_list<const char*> commands);
// "" when /usr/bin/python3 imports `module`; else the line that names it and its package.
std::string missing_python_module(const char* module);
// True when a missing component is to fail the test rather than skip it.
bool every_component_required();

}  // namespace test_support

// Skips the test (or fails it, under scripts/test.sh) with one line when `missing`, the
// result of one of the functions above, is not empty.
#define QUADFLOW_SKIP_IF_MISSING(missing)                                                \
  if (const std::string quadflow_missing_ = (missing); quadflow_missing_.empty()) {       \
  } else if (test_support::every_component_required())                                   \
    GTEST_FAIL() << quadflow_missing_ << ", which scripts/setup.sh installs";           \
  else                                                                                   \
    GTEST_SKIP() << quadflow_missing_

#define QUADFLOW_SKIP_WITHOUT(...) QUADFLOW_SKIP_IF_MISSING(test_support::missing_commands({__VA_ARGS__}))
