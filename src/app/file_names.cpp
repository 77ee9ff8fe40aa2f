#include "app/file_names.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "bitmap/text_helpers.h"
#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "gallery/picture_cache.h"
#include "platform/number_text.h"
#include "platform/text_escape.h"

namespace app {

std::string flow_name(const flow::Flow& flow) {
  // The gallery names the page of a flow by the same digest, in all 16 digits.
  return "flow-" + gallery::key_hash(flow::format_equations(flow.table)).substr(0, 12);
}

std::optional<std::string> flow_name_complaint(const std::string& name) {
  const auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  const bool fits = !name.empty() && name.size() <= longest_flow_name && name[0] != '-' &&
                    std::all_of(name.begin(), name.end(), safe);
  if (!fits) {
    return "--name needs 1 to " + std::to_string(longest_flow_name) +
           " letters, digits, '-' and '_', not starting with '-', not '" +
           platform::escape_bytes(name, platform::EscapeRule::printable_ascii) + "'";
  }
  if (name.size() == 1 && flow::catalogue_code(std::string(1, static_cast<char>(name[0] & ~32)))) {
    return "--name " + name + " is a case letter; a flow's name must not be taken for case " +
           std::string(1, static_cast<char>(name[0] & ~32));
  }
  return std::nullopt;
}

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

namespace {

// At and beyond this magnitude an angle is named by its shortest exact text: two decimals
// would take more than 18 characters, and a yaw as large as a double may be would take
// over 300, more than a file name may hold.
constexpr double longest_fixed_angle = 1e15;

// An angle or zoom as it stands in a view's name: rounded to two decimals, or, from
// longest_fixed_angle on, the shortest text that reads back as exactly the value
// ("1e+299"), which no two values share.
std::string angle_text(double value) {
  if (std::fabs(value) < longest_fixed_angle) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
  }
  const auto exact = platform::shortest_double_text(value);
  assert(exact);  // the angles of a view are finite
  return exact.value_or("inf");
}

}  // namespace

std::string view_file_name(const std::string& selection, double yaw, double pitch, double zoom,
                           const std::string& extension) {
  return "Case" + safe_name_part(selection) + "_y" + angle_text(yaw) + "_p" + angle_text(pitch) + "_z" +
         angle_text(zoom) + extension;
}

std::string path_in(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace app
