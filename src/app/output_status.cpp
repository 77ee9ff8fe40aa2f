#include "app/output_status.h"

#include <cerrno>
#include <cstring>

namespace app {

namespace {

// Flushes `out` and reports a failure of it or of an earlier write; `earlier` is the
// reason an earlier write gave, 0 when not known.
int finish(std::FILE* out, std::FILE* err, int status, int earlier) {
  errno = 0;
  const bool flushed = std::fflush(out) == 0;
  if (flushed && !std::ferror(out)) return status;
  // A failure of an earlier write leaves errno unknown by now; EIO names it in general.
  const int reason = earlier != 0 ? earlier : !flushed && errno != 0 ? errno : EIO;
  std::fprintf(err, "quadflow: cannot write the output: %s\n", std::strerror(reason));
  std::fflush(err);
  return 1;
}

}  // namespace

int finish_output(std::FILE* out, std::FILE* err, int status) { return finish(out, err, status, 0); }

int print_output(std::FILE* out, std::FILE* err, std::string_view text, int status) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return finish(out, err, status, written ? 0 : errno);
}

}  // namespace app
