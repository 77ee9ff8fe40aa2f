// The checks of the case code fuzz target, shared with the test that replays its corpus.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/trajectory.h"

namespace fuzz {

// What one fuzz input asks for: a 31-byte case code, the step counts of a shortened run,
// the start point of the trajectory check, and what else is checked.
struct Input {
  std::string code;
  render::StepCounts steps;
  bool case_a_start = false;
  bool whole_run = false;     // run the whole driver as well
  std::int16_t frame = 0;     // the picture exported
  int scale = 1;              // of the pictures drawn from the trajectory
};

Input parse_input(const std::uint8_t* data, std::size_t size);

// Runs the checks; returns what went wrong, or "" when every property held.
std::string check_input(const Input& input);

}  // namespace fuzz

// The libFuzzer entry point: aborts with the problem on standard error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
