// quadflow --view YAW[,PITCH[,ZOOM]] SELECTION: one picture of the flow seen from those
// angles, written as a BMP or a PNG (with the view in its text chunks), the same picture
// the explorer saves with `s`. At pitch 0, zoom 1 and a yaw of 15k it is picture k of a
// run at the same --scale, bit for bit.
#pragma once
#include <cstdio>

#include "app/options.h"
#include "platform/files.h"

namespace app {

// Chooses the case (prompting on `err` when the selection names none), draws the view of
// options.view at options.scale and writes it into options.out_dir through `files`
// (under a temporary name, renamed when complete), then names the file on `out`. Returns
// the exit status: 0, 1 after an error (reported on `err`), 128 + N when signal N broke
// the drawing off (nothing is left then).
int run_view_mode(const Options& options, platform::FileSystem& files, std::FILE* out, std::FILE* err);

}  // namespace app
