// The classic error numbers for system errors, and the text of the run-time error report.
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Many errno values fall on one number, so a row checks the bare mapping and then that
// error_from_errno carries the same number, with the system's own text as the reason.
TEST(ErrorNumbers, EachSystemErrorGetsItsClassicNumber) {
  const struct {
    int err;
    int number;
  } rows[] = {
      {ENOENT, 76},       {ENOTDIR, 76},     {ELOOP, 76},   {EACCES, 70}, {EPERM, 70},
      {EROFS, 70},        {ETXTBSY, 70},     {ENOSPC, 61},  {EDQUOT, 61}, {EFBIG, 61},
      {ENAMETOOLONG, 64}, {EINVAL, 64},      {EILSEQ, 64},  {EMFILE, 67}, {ENFILE, 67},
      {EIO, 57},          {EBADF, 52},       {EISDIR, 75},  {EEXIST, 75}, {EBUSY, 75},
      {EXDEV, 75},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(error_number_for_errno(r.err), r.number) << std::strerror(r.err);
    const Error e = error_from_errno(r.err, "save_bitmap x");
    EXPECT_EQ(e.number, r.number) << std::strerror(r.err);
    EXPECT_EQ(e.reason, std::strerror(r.err));
  }
}

// The parts are joined by colons. An empty reason takes its separator with it, so the second
// report ends right after the location.
TEST(ErrorReport, NumberLocationAndReason) {
  // The tail of this expected text is what strerror gives for ENOSPC, so it depends on the C
  // library and its locale.
  EXPECT_EQ(error_report(error_from_errno(ENOSPC, "save_bitmap out/CaseA03.bmp")),
            "Error 61 at pgm-ctr: save_bitmap out/CaseA03.bmp: No space left on device");
  EXPECT_EQ(error_report(Error{6, "print_number", ""}), "Error 6 at pgm-ctr: print_number");
}

}  // namespace
}  // namespace platform
