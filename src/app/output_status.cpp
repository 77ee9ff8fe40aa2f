#include "app/output_status.h"

#include <cerrno>
#include <cstring>

namespace app {

namespace {

// The reason of the first write put_text saw fail, with its stream: stdio keeps only
// the error flag, and the flush at the end may have nothing left to fail on.
std::FILE* g_failed_stream = nullptr;
int g_failed_errno = 0;

}  // namespace

int finish_output(std::FILE* out, std::FILE* err, int status) {
  errno = 0;
  const bool flushed = std::fflush(out) == 0;
  if (flushed && !std::ferror(out)) return status;
  // A failure of an earlier write unseen by put_text leaves errno unknown by now; EIO
  // names it in general.
  const int reason = g_failed_stream == out && g_failed_errno != 0 ? g_failed_errno
                     : !flushed && errno != 0                        ? errno
                                                                     : EIO;
  std::fprintf(err, "quadflow: cannot write the output: %s\n", std::strerror(reason));
  std::fflush(err);
  return 1;
}

void put_text(std::FILE* out, std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() && errno != 0 && g_failed_stream == nullptr) {
    g_failed_stream = out;
    g_failed_errno = errno;
  }
}

void flush_text(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) != 0) note_failed_write(out, errno != 0 ? errno : EIO);
}

void note_failed_write(std::FILE* out, int reason) {
  if (reason == 0 || g_failed_stream != nullptr) return;
  g_failed_stream = out;
  g_failed_errno = reason;
}

int print_output(std::FILE* out, std::FILE* err, std::string_view text, int status) {
  put_text(out, text);
  return finish_output(out, err, status);
}

}  // namespace app
