#include "app/file_names.h"

#include <cassert>
#include <cstring>

#include "bitmap/text_helpers.h"

namespace app {

std::string safe_name_part(const std::string& selection) {
  // '%' stays as it is, like the rest of printable ASCII that file systems accept, so a
  // printable code keeps its name; a literal "%2F" and an escaped "/" then look alike.
  static const char* rejected = "/\\<>:\"|?*";
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : selection) {
    if (c >= 32 && c <= 126 && !std::strchr(rejected, c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string picture_file_name(const std::string& selection, std::int16_t frame_index,
                              const std::string& extension) {
  const auto number = bitmap::zero_pad(frame_index, 2);
  assert(number);
  return "Case" + safe_name_part(selection) + *number + extension;
}

std::string animation_file_name(const std::string& selection) {
  return "Case" + safe_name_part(selection) + ".gif";
}

std::string path_in(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace app
