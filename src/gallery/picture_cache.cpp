/*
 * Turns what determines a flow's pictures or spectrum into a key text, hashes that text into a
 * place under the site's folder, and decides whether an entry found there may be reused. Writers
 * and readers share one layout: the key, the line "end-of-key", then the values or the file list,
 * so each pair has to change together. Pictures are checked file by file against listed sizes and
 * digests, a spectrum against the digest in its own last line. Nothing here writes to disk; the
 * one function that reads from it is has_pictures, through the FileSystem it is given.
 */
#include "gallery/picture_cache.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace gallery {

namespace {

// Bumped whenever what an entry holds, or how it is made, changes.
constexpr const char* picture_format = "quadflow gallery pictures 3";
constexpr const char* spectrum_format = "quadflow gallery spectrum 2";

// A code may hold newlines or zero bytes. As hex it stays on one line of the key and cannot
// imitate the lines after it: "M." becomes "4d2e".
std::string hex_bytes(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Long doubles exactly, in hex.
std::string exact(long double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%La", v);
  return text;
}

std::string start_text(const flow::Point& p) { return exact(p.x) + " " + exact(p.y) + " " + exact(p.z); }

std::string exact_double(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

}  // namespace

// The bytes are taken as unsigned, since a sign-extended one would flip the high bits of the hash
// as well. The product wraps modulo 2^64, which the hash relies on. Entries are found by this
// value, so any change to it orphans those already on disk.
std::string key_hash(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char out[17];
  // Padding to 16 digits keeps names at the fixed length that is_entry_name demands; the 17th char
  // is the terminating zero.
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// A setting that alters the pictures must appear here, otherwise entries made under its old value
// would still match. The labels and separators keep neighbouring numbers from running together.
std::string picture_key(const std::string& code, flow::Point start, const PictureSettings& s) {
  return std::string(picture_format) + "\ncode " + hex_bytes(code) + "\nstart " + start_text(start) +
         "\nsteps " + std::to_string(s.steps.survey) + " " + std::to_string(s.steps.total) + "\nscale " +
         std::to_string(s.scale) + "\npictures " + std::to_string(s.pictures) + "\nfps " +
         std::to_string(s.fps) + "\npoints " + std::to_string(s.points) + "\ncard " + std::to_string(s.card_width) +
         "x" + std::to_string(s.card_height) + " " + std::to_string(s.card_points) + "\n";
}

std::string spectrum_key(const std::string& code, flow::Point start, const flow::LyapunovSettings& s,
                         const std::string& method) {
  return std::string(spectrum_format) + "\ncode " + hex_bytes(code) + "\nstart " + start_text(start) +
         "\nmethod " + method + "\nstep " + exact(s.step) + "\ntransient " + exact(s.transient) + "\ntime " +
         exact(s.time) + "\ninterval " + exact(s.orthonormalise_interval) + "\nbound " + exact(s.bound) +
         "\nbatches " + std::to_string(s.batches) + "\n";
}

std::string picture_folder(const std::string& key) { return "pictures/" + key_hash(key); }

std::string spectrum_file(const std::string& key) { return "spectra/" + key_hash(key) + ".txt"; }

// The order matters: has_pictures walks the stored list in step with this one. For 24 pictures it
// gives "00.png" to "23.png" and then the three fixed names, 27 in all.
std::vector<std::string> picture_file_names(int pictures) {
  std::vector<std::string> names;
  for (int k = 0; k < pictures; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.png", k);
    names.push_back(name);
  }
  names.push_back(card_file);
  names.push_back(points_file);
  names.push_back("turntable.gif");
  return names;
}

// Give `written` in the order of picture_file_names, or has_pictures will refuse the entry. Names
// must hold no spaces, because the list is read back word by word.
std::string picture_key_text(const std::string& key, const std::vector<std::pair<std::string, std::string>>& written) {
  std::string text = key + "end-of-key\n";
  for (const auto& [name, bytes] : written) text += name + " " + std::to_string(bytes.size()) + " " + key_hash(bytes) + "\n";
  return text;
}

bool has_pictures(platform::FileSystem& files, const std::string& site_dir, const std::string& key, int pictures) {
  const std::filesystem::path folder = std::filesystem::path(site_dir) / picture_folder(key);
  using Kind = platform::FileSystem::EntryKind;
  // Read only through what the cache made: no link on the way.
  for (const auto& part : {std::filesystem::path(site_dir) / "pictures", folder, folder / key_file}) {
    if (files.entry_kind(part) == Kind::link) return false;
  }
  const auto stored = files.read_file(folder / key_file);
  const std::string head = key + "end-of-key\n";
  // Two keys with the same hash share a folder; comparing the whole key text here tells them
  // apart.
  if (!stored || !stored->starts_with(head)) return false;
  std::istringstream listed(stored->substr(head.size()));
  for (const std::string& name : picture_file_names(pictures)) {
    std::string listed_name, digest;
    std::size_t size = 0;
    if (!(listed >> listed_name >> size >> digest) || listed_name != name) return false;
    if (files.entry_kind(folder / name) != Kind::file) return false;
    const auto bytes = files.read_file(folder / name);
    // The size is compared first, so a file of the wrong length is refused without being hashed.
    if (!bytes || bytes->size() != size || key_hash(*bytes) != digest) return false;
  }
  std::string more;
  // Words left after the last expected name mean the list describes another set of files, which is
  // no match either.
  return !(listed >> more);
}

bool is_entry_name(const std::string& name, bool pictures) {
  const std::string stem = name.substr(0, 16);
  // The length test also guards the substr(16) below, which would throw for a name shorter than 16
  // characters.
  if (stem.size() != 16 || stem.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  return name.substr(16) == (pictures ? "" : ".txt");
}

// The key, a line "end-of-key", then one value a line: the six numbers (exactly, in hex
// notation), the sum, the mean divergence, the dimension, the verdict and the method.
std::string spectrum_entry(const std::string& key, const Figures& f) {
  std::string o = key + "end-of-key\n";
  for (double v : f.exponents) o += exact_double(v) + "\n";
  for (double v : f.standard_errors) o += exact_double(v) + "\n";
  o += exact_double(f.sum) + "\n" + exact_double(f.mean_divergence) + "\n" + exact_double(f.kaplan_yorke) + "\n";
  // Both texts must be free of newlines, since read_spectrum_entry takes each back as a single
  // line.
  o += f.verdict + "\n" + f.method + "\n";
  return o + "digest " + key_hash(o) + "\n";
}

std::optional<Figures> read_spectrum_entry(const std::string& key, const std::string& text) {
  const std::string head = key + "end-of-key\n";
  if (!text.starts_with(head)) return std::nullopt;
  // The last line is the digest of everything before it.
  const std::size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
  // The search for the previous newline starts at size - 2 to step over the final one: in "a\nb\n"
  // it starts at 2 and finds 1, so the last line begins at 2. A text with nothing between the head
  // and the digest line is refused here, which keeps the substr lengths below from going negative.
  if (last == std::string::npos || last < head.size() || text.back() != '\n') return std::nullopt;
  if (text.substr(last + 1) != "digest " + key_hash(text.substr(0, last + 1)) + "\n") return std::nullopt;
  std::istringstream in(text.substr(head.size(), last + 1 - head.size()));
  std::string line;
  // Reads one line as one number and fails unless strtod consumes all of it. The empty line needs
  // its own test, because there strtod stops at once on the terminating zero and would look
  // successful.
  auto number = [&](double& v) {
    if (!std::getline(in, line) || line.empty()) return false;
    char* end = nullptr;
    v = std::strtod(line.c_str(), &end);
    return *end == '\0';
  };
  Figures f;
  for (double& v : f.exponents) if (!number(v)) return std::nullopt;
  for (double& v : f.standard_errors) if (!number(v)) return std::nullopt;
  if (!number(f.sum) || !number(f.mean_divergence) || !number(f.kaplan_yorke)) return std::nullopt;
  if (!std::getline(in, f.verdict) || !std::getline(in, f.method) || f.verdict.empty()) return std::nullopt;
  return f;
}

}  // namespace gallery
