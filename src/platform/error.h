// Errors of platform operations, as values. The run driver turns them into the
// run-time error report ("Error", the number, " at pgm-ctr:", the location).
#pragma once
#include <optional>
#include <string>

namespace platform {

// Error numbers the program reports (the classic run-time error numbers).
enum ErrorNumber : int {
  // Not a failure: the program was asked to end from outside (a break). Never reported;
  // the run ends as at its end, with the status of the break's signal.
  program_break = 0,
  illegal_function_call = 5,
  overflow = 6,
  out_of_memory = 7,
  division_by_zero = 11,
  bad_file_number = 52,
  file_not_found = 53,
  bad_file_mode = 54,
  file_already_open = 55,
  device_io_error = 57,
  disk_full = 61,
  input_past_end = 62,  // the keyboard's input ended while a key was awaited
  bad_file_name = 64,
  too_many_files = 67,
  permission_denied = 70,
  path_file_access_error = 75,
  path_not_found = 76,
};

struct Error {
  int number;
  std::string where;   // the operation and what it worked on, e.g. "save_bitmap out/CaseA00.bmp"
  std::string reason;  // the system's reason, empty when there is none
};

// nullopt on success.
using Status = std::optional<Error>;

// The error number for a failed system call's errno.
int error_number_for_errno(int err);

// An Error from errno, with the system's reason text.
Error error_from_errno(int err, std::string where);

// "Error 76 at pgm-ctr: save_bitmap out/CaseA00.bmp: No such file or directory". Bytes
// that could drive a terminal (control bytes, DEL, C1 controls) are written as \xHH.
std::string error_report(const Error& e);

}  // namespace platform
