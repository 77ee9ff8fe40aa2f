// Builds the gallery's site in a folder: computes what the flows lack (their pictures,
// their spectra, their equilibria) in parallel, reusing what an earlier build made for
// the same flow and settings (picture_cache.h), and writes the pages anew every time.
// Prints nothing; progress goes to a callback, errors come back as values.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "flow/coefficients.h"
#include "flow/lyapunov.h"
#include "gallery/html.h"
#include "gallery/picture_cache.h"
#include "gallery/site.h"
#include "platform/error.h"
#include "platform/files.h"

namespace gallery {

// Computes a spectrum as flow::lyapunov_spectrum does (same contract).
using SpectrumFunction = std::function<flow::LyapunovResult(
    const flow::CoefficientTable&, flow::Point, const flow::LyapunovSettings&, const flow::LyapunovProgress&)>;
// The equilibria of a flow.
using EquilibriaFunction = std::function<Equilibria(const flow::CoefficientTable&)>;

struct BuildSettings {
  PictureSettings pictures;
  // The spectrum of every flow that comes without one.
  flow::LyapunovSettings spectrum;
  // Empty: analysis::lyapunov_spectrum, the vectorised double computation, which gives
  // the exponents of the 80-bit one to about four decimals in a tenth of its time.
  SpectrumFunction spectrum_function;
  std::string spectrum_method = "double precision";  // names the function: on the page, in the cache's keys
  // Empty: flows without equilibria show none; analysed_equilibria (equilibria.h) finds them.
  EquilibriaFunction equilibria;
  int threads = 0;                        // 0: parallel::usable_processors()
  // three.js as one classic script (a page opened from the disk may not load modules),
  // copied into the site for the flow pages' 3D view; when it cannot be read the pages
  // say that the 3D view needs it.
  std::string three_script = "/usr/share/javascript/three/three.min.js";
};

struct BuildProgress {
  double fraction = 0;  // of the whole work, 0 to 1
  int done = 0;         // tasks ended
  int tasks = 0;        // tasks in all: a flow's pictures, a flow's spectrum and equilibria
};
// Called on the thread that called build_gallery, about ten times a second, and once at
// the end with fraction 1.
using ProgressFunction = std::function<void(const BuildProgress&)>;

struct BuildReport {
  int flows = 0;
  int pictures_made = 0, pictures_reused = 0;  // flows whose pictures were made or reused
  int spectra_made = 0, spectra_reused = 0;    // flows whose spectrum was computed or reused
  int stale_removed = 0;  // cache entries of no flow of this build, removed
  bool three_copied = false;  // three.js is in the site (BuildSettings::three_script)
  std::string index;      // the index page's path
};

// The 3D view's points file: the magic "QFPOINTS1" and a zero byte (10 bytes), then
// little-endian: the point count (uint32), the time between points (float32), the box's
// low and high corners (3 + 3 float32), and each point as x, y, z (uint16 each, 0 the
// box's low side, 65535 its high side), in time order.
constexpr char points_magic[] = "QFPOINTS1";
std::string points_file_bytes(const std::vector<std::array<float, 3>>& points, double time_between);
// The file as a script the page loads (a browser does not read a page's neighbouring
// files otherwise when it is opened from the disk): `quadflowPoints("<base64>");`.
constexpr const char* points_callback = "quadflowPoints";
std::string points_script(std::string_view points_file);

// The gallery's order: the built-in cases first as given, then the others simplest first
// (fewer terms, fewer quadratic terms, the larger largest exponent, the code's bytes). A
// flow given twice (same code and start) is kept once, and a flow that is not a built-in
// case but shares a case's flow_class is not kept: its code goes to the case's also_found.
std::vector<SiteFlow> gallery_order(std::vector<SiteFlow> flows);

// The site's file names of the flows in gallery_order: "case-A.html" for a built-in case,
// "flow-<hash of the code>.html" for another.
std::vector<PlacedFlow> place_flows(const std::vector<SiteFlow>& ordered, const PictureSettings& pictures);

// Builds the site of `flows` in `site_dir` (created when missing) through `files`:
// index.html, a page per flow, style.css, gallery.js, view3d.js, three.min.js, and the cache's entries
// (pictures/, spectra/). Entries of the cache that no flow of this build uses are removed.
// The first error met (a file that cannot be written) ends the build and is returned.
std::variant<BuildReport, platform::Error> build_gallery(std::vector<SiteFlow> flows, const std::string& site_dir,
                                                         const BuildSettings& settings, platform::FileSystem& files,
                                                         const ProgressFunction& progress = {});

}  // namespace gallery
