/*
 * Translates errno values into the program's own error numbers and formats an error as text for
 * the user.
 */
#include "platform/error.h"

#include "platform/text_escape.h"

#include <cerrno>
#include <cstring>

namespace platform {

int error_number_for_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return permission_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return disk_full;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return bad_file_name;
    case EMFILE:
    case ENFILE:
      return too_many_files;
    case EIO:
      return device_io_error;
    case EBADF:
      return bad_file_number;
    case ENOMEM:
      return out_of_memory;
    // An errno not listed above, 0 included, still gets a number, so callers must pass one only
    // after a failure.
    default:
      return path_file_access_error;  // EISDIR, EEXIST, EBUSY and the rest
  }
}

Error error_from_errno(int err, std::string where) {
  return Error{error_number_for_errno(err), std::move(where), std::strerror(err)};
}


std::string error_report(const Error& e) {
  std::string text = "Error " + std::to_string(e.number) + " at pgm-ctr: " + e.where;
  if (!e.reason.empty()) text += ": " + e.reason;
  // Escaping comes last, over the joined text, because `where` can carry a file name with control
  // bytes. ENOSPC on "x" reads "Error 61 at pgm-ctr: x: " and the system's reason.
  return escape_bytes(text, EscapeRule::terminal_controls);
}

}  // namespace platform
