// The gallery's cache: what was made for a flow, kept in the site's folder and reused by
// the next build when the flow and the settings are the same. Each entry is a folder (or a
// file) named by a 64-bit hash of its key, the full text of what made it (the code's bytes,
// the start, the settings, the format); the key is stored with the entry and compared on
// lookup, so two keys with one hash cannot be mixed up, and the entry counts as present
// only once its key is written, which is done last. The key file lists the size and the
// digest of every file of the entry, and a spectrum file ends with the digest of what it
// holds: an entry changed since (a file damaged, replaced or made a symbolic link) is not
// reused but made again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flow/lyapunov.h"
#include "flow/vector_field.h"
#include "gallery/site.h"
#include "platform/files.h"
#include "render/trajectory.h"

namespace gallery {

// How the pictures are made: the step counts, the size and how many.
struct PictureSettings {
  render::StepCounts steps{};
  int scale = 1;
  int pictures = 24;
  int fps = 12;  // of the turntable GIF
  std::int64_t points = 250'000;  // at most, of the trajectory for the page's 3D view
  // The card's density still (view 0): small and from few points, so that it is quick.
  int card_width = 640, card_height = 400;
  std::int64_t card_points = 2'000'000;
};

// 16 lower-case hex digits of the 64-bit FNV-1a hash of `text`.
std::string key_hash(const std::string& text);

// The key of a flow's pictures (one PNG per view, the turntable GIF, the card's still and
// the points of the 3D view).
std::string picture_key(const std::string& code, flow::Point start, const PictureSettings& settings);
// The key of a flow's spectrum computed by `method` (e.g. "80-bit") with `settings`.
std::string spectrum_key(const std::string& code, flow::Point start, const flow::LyapunovSettings& settings,
                         const std::string& method);

// Where an entry lives inside the site's folder: "pictures/<hash>" (a folder holding
// 00.png .., turntable.gif and key.txt) and "spectra/<hash>.txt".
std::string picture_folder(const std::string& key);
std::string spectrum_file(const std::string& key);
constexpr const char* key_file = "key.txt";

// The card's density still and the 3D view's points (points_script) in a picture entry.
constexpr const char* card_file = "card.png";
constexpr const char* points_file = "points.js";

// The names of a picture entry's files in name order: "00.png" .. (two digits each),
// card_file, points_file and "turntable.gif".
std::vector<std::string> picture_file_names(int pictures);

// The key file's text: the key, "end-of-key", then a line "NAME SIZE DIGEST" for each of
// `written` (name and bytes), DIGEST being key_hash of the bytes.
std::string picture_key_text(const std::string& key, const std::vector<std::pair<std::string, std::string>>& written);

// True when the site in `site_dir` on `files` holds the pictures of `key`: its key file
// holds the key, and every picture file is a regular file (not a link) with the size and
// digest the key file lists.
bool has_pictures(platform::FileSystem& files, const std::string& site_dir, const std::string& key, int pictures);

// Whether `name` in the site's folder "pictures" (pictures) or "spectra" (not) is exactly
// a name the cache gives an entry: 16 lower-case hex digits, and ".txt" for a spectrum.
bool is_entry_name(const std::string& name, bool pictures);

// The spectrum file's text for `key` (its last line the digest of the lines before), and
// back: nullopt when the text is not an entry of this key (another key, another format,
// damaged, changed).
std::string spectrum_entry(const std::string& key, const Figures& figures);
std::optional<Figures> read_spectrum_entry(const std::string& key, const std::string& text);

}  // namespace gallery
