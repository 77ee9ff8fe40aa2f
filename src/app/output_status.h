// The end of a mode that prints its result on standard output (--help, --version, the
// print and analysis modes): output that could not be written is a failure, said once.
#pragma once
#include <cstdio>
#include <string_view>

namespace app {

// Flushes `out`. When that, or an earlier write to it, failed (a full disk, /dev/full, a
// closed descriptor), writes one line naming the reason to `err` and returns 1 (the
// run-time error status); otherwise returns `status`. A closed pipe is not seen here: its
// SIGPIPE has already ended the program with 128 + 13.
int finish_output(std::FILE* out, std::FILE* err, int status);

// Writes every byte of `text` to `out` (a zero byte too, where fputs would stop); a
// failure shows in finish_output.
void put_text(std::FILE* out, std::string_view text);

// Flushes `out` now (a line someone waits for); a failure, with its reason, shows in
// finish_output.
void flush_text(std::FILE* out);

// Records that a write to `out` made elsewhere (the run's mirror of its screen) failed
// with the errno value `reason`, for finish_output to name when no earlier one was seen.
void note_failed_write(std::FILE* out, int reason);

// put_text and then finish_output: the reason named is the write's own ("No space left on
// device"), also when the text is longer than the stream's buffer and the write itself fails.
int print_output(std::FILE* out, std::FILE* err, std::string_view text, int status);

}  // namespace app
