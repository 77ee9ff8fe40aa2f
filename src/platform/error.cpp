#include "platform/error.h"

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
    default:
      return path_file_access_error;  // EISDIR, EEXIST, EBUSY and the rest
  }
}

Error error_from_errno(int err, std::string where) {
  return Error{error_number_for_errno(err), std::move(where), std::strerror(err)};
}

namespace {

// The text with every byte that could drive a terminal written as \xHH: the control
// bytes, DEL, and the C1 controls as UTF-8 writes them (C2 80 to C2 9F). A path given by
// the user may hold any of them.
std::string without_controls(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    for (std::size_t k = i; k <= i + (c1 ? 1 : 0); ++k) {
      const auto b = static_cast<unsigned char>(text[k]);
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
    if (c1) ++i;
  }
  return out;
}

}  // namespace

std::string error_report(const Error& e) {
  std::string text = "Error " + std::to_string(e.number) + " at pgm-ctr: " + e.where;
  if (!e.reason.empty()) text += ": " + e.reason;
  return without_controls(text);
}

}  // namespace platform
