#include "app/output_status.h"

#include <cerrno>
#include <cstring>

namespace app {

int finish_output(std::FILE* out, std::FILE* err, int status) {
  errno = 0;
  const bool flushed = std::fflush(out) == 0;
  if (flushed && !std::ferror(out)) return status;
  // A failure of an earlier write leaves errno unknown by now; EIO names it in general.
  const int reason = !flushed && errno != 0 ? errno : EIO;
  std::fprintf(err, "quadflow: cannot write the output: %s\n", std::strerror(reason));
  std::fflush(err);
  return 1;
}

}  // namespace app
