// Names of the files a run writes. The selection comes from the user and may hold any byte,
// so it is made safe before it becomes part of a name.
#pragma once
#include <cstdint>
#include <string>

namespace app {

// The selection as it may stand in a file name: letters, digits, the blank and the
// punctuation that common file systems accept stay as they are, '%' included; every other
// byte (control bytes, bytes above 126, and / \ < > : " | ? *) becomes "%" and two
// upper-case hex digits (platform::EscapeRule::file_name).
std::string safe_name_part(const std::string& selection);

// "Case" + the safe selection + two-digit picture number + ".bmp", e.g. "CaseA00.bmp".
std::string picture_file_name(const std::string& selection, std::int16_t frame_index,
                              const std::string& extension = ".bmp");

// "Case" + the safe selection + ".gif": the name of the run's animation, e.g. "CaseA.gif".
std::string animation_file_name(const std::string& selection);

// Picture k of the density look: "Case" + the safe selection + two-digit picture number
// + "-density.png", e.g. "CaseS08-density.png". Its one --view is view_file_name's with
// the extension "-density.png".
std::string density_file_name(const std::string& selection, int frame_index);

// The name of one view of the selection (quadflow --view, or `s` and `g` in the explorer):
// "Case" + the safe selection + "_y" yaw + "_p" pitch + "_z" zoom, each with two decimals,
// + extension, e.g. "CaseS_y45.00_p-10.00_z1.50.png". A yaw of 10^15 degrees or more in
// magnitude is written as the shortest text that reads back as exactly its double
// ("CaseS_y1e+299_p0.00_z1.00.png"), so that far turns never share a name and no name
// grows beyond what a file system takes.
std::string view_file_name(const std::string& selection, double yaw, double pitch, double zoom,
                           const std::string& extension);

// `name` inside `directory` ("" or "." is the current directory).
std::string path_in(const std::string& directory, const std::string& name);

}  // namespace app
