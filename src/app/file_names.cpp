#include "app/file_names.h"

#include <cassert>
#include <cstdio>

#include "bitmap/text_helpers.h"
#include "platform/text_escape.h"

namespace app {

std::string safe_name_part(const std::string& selection) {
  // '%' stays as it is, like the rest of printable ASCII that file systems accept, so a
  // printable code keeps its name; a literal "%2F" and an escaped "/" then look alike.
  return platform::escape_bytes(selection, platform::EscapeRule::file_name);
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

std::string density_file_name(const std::string& selection, int frame_index) {
  return picture_file_name(selection, static_cast<std::int16_t>(frame_index), "-density.png");
}

std::string view_file_name(const std::string& selection, double yaw, double pitch, double zoom,
                           const std::string& extension) {
  char angles[96];
  std::snprintf(angles, sizeof angles, "_y%.2f_p%.2f_z%.2f", yaw, pitch, zoom);
  return "Case" + safe_name_part(selection) + angles + extension;
}

std::string path_in(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace app
