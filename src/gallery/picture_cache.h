// The gallery's cache: what was made for a flow, kept in the site's folder and reused by
// the next build when the flow and the settings are the same. Each entry is a folder (or a
// file) named by a 64-bit hash of its key, the full text of what made it (the code's bytes,
// the start, the settings, the format); the key is stored with the entry and compared on
// lookup, so two keys with one hash cannot be mixed up, and the entry counts as present
// only once its key is written, which is done last.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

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
};

// 16 lower-case hex digits of the 64-bit FNV-1a hash of `text`.
std::string key_hash(const std::string& text);

// The key of a flow's pictures (one PNG per view and the turntable GIF).
std::string picture_key(const std::string& code, flow::Point start, const PictureSettings& settings);
// The key of a flow's spectrum computed by `method` (e.g. "80-bit") with `settings`.
std::string spectrum_key(const std::string& code, flow::Point start, const flow::LyapunovSettings& settings,
                         const std::string& method);

// Where an entry lives inside the site's folder: "pictures/<hash>" (a folder holding
// 00.png .., turntable.gif and key.txt) and "spectra/<hash>.txt".
std::string picture_folder(const std::string& key);
std::string spectrum_file(const std::string& key);
constexpr const char* key_file = "key.txt";

// True when the site in `site_dir` on `files` holds the pictures of `key`: its key file
// holds the key and every picture file is there.
bool has_pictures(platform::FileSystem& files, const std::string& site_dir, const std::string& key, int pictures);

// The spectrum file's text for `key`, and back: nullopt when the text is not an entry of
// this key (another key, another format, damaged).
std::string spectrum_entry(const std::string& key, const Figures& figures);
std::optional<Figures> read_spectrum_entry(const std::string& key, const std::string& text);

}  // namespace gallery
