// Names of the files a run writes. The selection comes from the user and may hold any byte,
// so it is made safe before it becomes part of a name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "flow/coefficients.h"

namespace app {

// The selection as it may stand in a file name: letters, digits, the blank and the
// punctuation that common file systems accept stay as they are, '%' included; every other
// byte (control bytes, bytes above 126, and / \ < > : " | ? *) becomes "%" and two
// upper-case hex digits (platform::EscapeRule::file_name).
std::string safe_name_part(const std::string& selection);

// The name of the files of a flow that has no case code and no --name: "flow-" and the
// first 12 hex digits of the 64-bit FNV-1a digest of its equations as format_equations
// writes them (the shortest decimals of its long doubles), so it is the same on every
// machine and changes with any coefficient.
std::string flow_name(const flow::Flow& flow);

// --name NAME: at most this long.
inline constexpr std::size_t longest_flow_name = 64;
// Why NAME cannot name a flow's files (nullopt when it can): it is 1 to longest_flow_name
// letters, digits, '-' and '_', does not start with '-', and is not a case letter (whose
// files and start it would take).
std::optional<std::string> flow_name_complaint(const std::string& name);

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
