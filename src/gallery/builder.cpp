/*
 * Builds the gallery site in one pass: flows are ordered and stripped of duplicates, given page
 * and picture folder names, and checked against the cache under the site folder. Whatever the
 * cache lacks becomes a list of tasks that worker threads run, each putting its files out through
 * one shared, locked writer. Spectrum tasks fill the figures in the placed flows themselves, so
 * the pages are written only after the workers have finished. The cache entries no flow uses are
 * removed last, after every page is in place, so a build that stops on an error leaves the older
 * entries alone.
 */
#include "gallery/builder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "analysis/spectrum.h"
#include "base/png.h"
#include "bitmap/gif_export.h"
#include "density/density.h"
#include "parallel/task_group.h"
#include "render/turntable.h"

namespace gallery {

namespace {

// Goes through double and the stream's default format, so at most six significant digits appear:
// 0.001 gives "0.001" and 1000000 gives "1e+06".
std::string number_text(long double v) {
  std::ostringstream o;
  o << static_cast<double>(v);
  return o.str();
}

// Narrows the long double results to double for the pages and the cache, and words the sentence
// that goes with them. The settings passed in must be the ones the spectrum was run with, since
// the sentence quotes them.
Figures figures_of(const flow::LyapunovResult& r, const flow::LyapunovSettings& s, const std::string& method) {
  Figures f;
  for (int i = 0; i < 3; ++i) {
    f.exponents[i] = static_cast<double>(r.exponents[i]);
    f.standard_errors[i] = static_cast<double>(r.standard_errors[i]);
  }
  f.sum = static_cast<double>(r.sum);
  f.mean_divergence = static_cast<double>(r.mean_divergence);
  f.kaplan_yorke = static_cast<double>(r.kaplan_yorke);
  f.verdict = flow::verdict_name(r.verdict);
  f.method = "Averaged over t = " + number_text(s.time) + " after a transient of " + number_text(s.transient) +
             ", RK4 step " + number_text(s.step) + " (" + method + ").";
  // An unbounded run never completed its averaging, so the sentence about the averaging time is
  // replaced whole by the time of escape.
  if (r.verdict == flow::Verdict::unbounded) {
    f.method = "The trajectory left every bound at t = " + number_text(r.escape_time) + ".";
  }
  return f;
}

// Two is the least width, not a limit: 7 gives "07" and 100 gives "100". Below 100 the names sort
// as text in the order of their numbers.
std::string two_digits(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "%02d", k);
  return name;
}

// Everything the build writes goes through here: the disk's table of files being written
// is small, so one file is written at a time, whole (written under a temporary name and
// renamed when complete).
class Writer {
 public:
  Writer(platform::FileSystem& files, std::string site_dir) : files_(files), site_dir_(std::move(site_dir)) {}

  platform::Status write(const std::string& relative, const std::string& bytes) {
    const std::string path = (std::filesystem::path(site_dir_) / relative).string();
    const std::string where = "gallery " + path;
    // Held until the file is committed, so workers take turns for the whole of a write and the
    // check for links cannot interleave with another worker's write.
    std::lock_guard lock(mutex_);
    // Inside the cache nothing is written through a symbolic link: a link in the place of
    // the cache's folders or files (which could lead out of the site) is removed, the
    // link only, and the entry made where it stood.
    if (relative.starts_with("pictures/") || relative.starts_with("spectra/")) {
      // Looks at each level below the site folder in turn: for pictures/ab/03.png these are
      // pictures, pictures/ab and then the file itself. It has to come before the folders are made
      // and the file is opened, because both would otherwise go through the link.
      std::filesystem::path part = site_dir_;
      for (const auto& name : std::filesystem::path(relative)) {
        part /= name;
        if (files_.entry_kind(part) == platform::FileSystem::EntryKind::link) {
          if (auto err = files_.remove_entry(part, "gallery " + part.string())) return err;
        }
      }
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty()) {
      if (auto err = files_.make_directories(folder, where)) return err;
    }
    auto opened = files_.open_for_output(path, where);
    if (auto* err = std::get_if<platform::Error>(&opened)) return *err;
    auto& file = *std::get<std::unique_ptr<platform::OutputFile>>(opened);
    if (auto err = file.write(bytes)) return err;
    return file.commit();
  }

 private:
  platform::FileSystem& files_;
  std::string site_dir_;
  std::mutex mutex_;
};

// Takes three bytes at a time into 24 bits and gives them out as four digits of 6 bits. A short
// last group is filled with zero bits, and n bytes give n + 1 digits followed by '='. For the
// single byte 77, v is 77 << 16, the digits are 19 and 16, and the text is "TQ==".
std::string base64(std::string_view bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Copies the value's own bytes, which are little-endian only because the assertion holds. The type
// is named at each call so that the width in the file does not depend on the argument's type.
template <typename T>
void append_little_endian(std::string& out, T value) {
  static_assert(std::endian::native == std::endian::little, "the points file is little-endian");
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

}  // namespace

// The layout is the magic, the point count (32 bits), the time between points, the three lows and
// the three highs as floats, then three 16-bit numbers per point. With no points the box is all
// zeros and only the header is written. A change of order or width here changes the format for its
// reader.
std::string points_file_bytes(const std::vector<std::array<float, 3>>& points, double time_between) {
  std::array<float, 3> low{}, high{};
  if (!points.empty()) low = high = points.front();
  for (const auto& p : points) {
    for (int i = 0; i < 3; ++i) low[i] = std::min(low[i], p[i]), high[i] = std::max(high[i], p[i]);
  }
  std::string out(points_magic, sizeof points_magic);
  append_little_endian<std::uint32_t>(out, static_cast<std::uint32_t>(points.size()));
  append_little_endian<float>(out, static_cast<float>(time_between));
  for (int i = 0; i < 3; ++i) append_little_endian<float>(out, low[i]);
  for (int i = 0; i < 3; ++i) append_little_endian<float>(out, high[i]);
  for (const auto& p : points) {
    for (int i = 0; i < 3; ++i) {
      const float span = high[i] - low[i];
      // Places the coordinate within its axis range as 0 to 65535. With low 2 and high 4, 2.5 is
      // 0.25 of the way, 16383.75, and is stored as 16384. An axis on which all points agree has
      // span 0 and stores 0 instead of dividing by it.
      const double unit = span > 0 ? (p[i] - low[i]) / span : 0;
      append_little_endian<std::uint16_t>(out, static_cast<std::uint16_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 65535)));
    }
  }
  return out;
}

// Wraps the points in a script that calls a function with them. Base64 has no quotes or
// backslashes, so the text can stand in the string literal without escaping.
std::string points_script(std::string_view points_file) {
  return std::string(points_callback) + "(\"" + base64(points_file) + "\");\n";
}

namespace {

// Saves a turntable's pictures as its cache entry: the PNGs as they come, the GIF, the
// 3D view's points and the card's density still, then the key once all of them are in.
class SavingSink final : public render::TurntableSink {
 public:
  // A constructor cannot return an error, so a failed start is kept in error_ and gif_ stays null.
  // The methods that use gif_ test error_ first, and that test is what keeps the null pointer from
  // being used.
  SavingSink(Writer& writer, std::string folder, int width, int height, std::atomic<double>& fraction, int count,
             std::int64_t every)
      : writer_(writer), folder_(std::move(folder)), fraction_(fraction), count_(count), every_(every) {
    auto started = bitmap::GifAnimation::start(gif_file_, width, height, "gallery " + folder_ + "/turntable.gif");
    if (auto* err = std::get_if<platform::Error>(&started)) {
      error_ = *err;
    } else {
      gif_ = std::move(std::get<std::unique_ptr<bitmap::GifAnimation>>(started));
    }
  }
  bool keep_going() override { return !error_; }
  // Every every_-th drawing point, up to the first that is not finite, for the 3D view.
  bool trace(std::span<const render::DrawPoint> points) override {
    for (const render::DrawPoint& d : points) {
      if (ended_) break;
      // The count runs on across calls, so the spacing holds over the borders between batches:
      // with every_ = 3 the points 0, 3, 6 and so on are kept. Skipped points are not tested for
      // being finite.
      if (seen_++ % every_ != 0) continue;
      const std::array<float, 3> p = {static_cast<float>(d.p.x), static_cast<float>(d.p.y), static_cast<float>(d.p.z)};
      // Tested after the narrowing to float, because floats are what the file holds and a value
      // can be finite as a long double and still be too large for one. ended_ then stops the
      // collecting for all later batches, while the pictures go on.
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        ended_ = true;
        break;
      }
      points_.push_back(p);
    }
    return !error_;
  }
  void set_card(std::string png) { card_ = std::move(png); }
  // Each step runs only if the ones before it succeeded, so error_ keeps the first failure and a
  // picture enters written_ only once its file is written. Returning false reports the failure to
  // the caller.
  bool take_picture(int k, const std::vector<std::uint8_t>&, const render::EncodedPicture& encoded) override {
    if (encoded.error) error_ = encoded.error;
    if (!error_) error_ = writer_.write(folder_ + "/" + two_digits(k) + ".png", encoded.png);
    if (!error_) written_.emplace_back(two_digits(k) + ".png", encoded.png);
    if (!error_) error_ = gif_->add_encoded_frame(encoded.gif_frame);
    // The integration is most of the work; the pictures after it the rest.
    fraction_.store(0.8 + 0.2 * (k + 1) / count_);
    return !error_;
  }
  // Call once, after the run and after set_card, since it moves the card away. An error kept from
  // the run is returned before anything more is written. The key file goes last, so any early
  // return leaves this run's key unwritten and the folder is not marked as complete.
  platform::Status finish(const std::string& key) {
    if (error_) return error_;
    if (auto err = gif_->finish()) return err;
    if (auto err = writer_.write(folder_ + "/turntable.gif", gif_file_.bytes())) return err;
    if (auto err = writer_.write(folder_ + "/" + card_file, card_)) return err;
    written_.emplace_back(card_file, std::move(card_));
    // Neighbouring points of the 3D view are every_ drawing steps apart, so the time between them
    // is that many times the drawing step.
    std::string points = points_script(points_file_bytes(points_, static_cast<double>(every_) * density::drawing_step()));
    if (auto err = writer_.write(folder_ + "/" + points_file, points)) return err;
    written_.emplace_back(points_file, std::move(points));
    // Sorting by name makes the key text independent of the order in which the files were added.
    // The GIF is appended after the sort and so is always the last entry.
    std::sort(written_.begin(), written_.end());
    written_.emplace_back("turntable.gif", gif_file_.bytes());
    return writer_.write(folder_ + "/" + key_file, picture_key_text(key, written_));
  }
  void drawing_started() override { fraction_.store(0.1); }

 private:
  Writer& writer_;
  std::string folder_;
  std::atomic<double>& fraction_;
  int count_;
  // every_ must be at least 1, as trace divides by it; build_gallery sees to that.
  std::int64_t every_, seen_ = 0;
  bool ended_ = false;
  std::vector<std::array<float, 3>> points_;
  std::string card_;
  platform::StringOutputFile gif_file_;  // the turntable GIF, written in one go
  std::vector<std::pair<std::string, std::string>> written_;  // the PNGs by name, for the key file
  // Declared after gif_file_, which it was started on, so it is destroyed before it.
  std::unique_ptr<bitmap::GifAnimation> gif_;
  platform::Status error_;
};

// The card's density still: view 0 of the run, small and from few points, as a PNG.
std::variant<std::string, platform::Error> card_picture(const flow::CoefficientTable& table, flow::Point start,
                                                        const PictureSettings& settings) {
  density::Options o;
  o.width = settings.card_width;
  o.height = settings.card_height;
  o.points = settings.card_points;
  o.threads = 1;  // the build runs a flow on each worker already
  auto rendered = density::render_rgb(table, start, o);
  if (auto* err = std::get_if<platform::Error>(&rendered)) return *err;
  const density::RgbPicture& picture = std::get<density::RgbPicture>(rendered);
  base::PngFormat format;
  format.width = picture.width;
  format.height = picture.height;
  // Three bytes per pixel with no padding between rows, so row y starts at row * y in the picture.
  const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
  std::string png;
  // The encoder asks for the rows through the first function and hands over the finished bytes
  // through the second, so the PNG is built in memory and nothing reaches the disk here.
  const auto failed = base::write_png(
      format,
      [&](int y, std::uint8_t* out) {
        std::memcpy(out, picture.rgb.data() + row * static_cast<std::size_t>(y), row);
        return true;
      },
      [&](std::string_view bytes) {
        png.append(bytes);
        return true;
      });
  if (failed) return platform::Error{platform::device_io_error, "gallery card", failed->reason};
  return png;
}

struct Task {
  enum Kind { pictures, spectrum } kind;
  // An index into the placed flows, not a pointer; a flow can have one task of each kind.
  std::size_t flow;
  double weight;  // a share of the work, for the progress
};

// Removes the entries of `folder` (the site's "pictures", or "spectra" when not
// `pictures`) that are not in `keep`; returns how many. Only what the cache itself makes
// goes: a name of exactly its pattern, a regular file (a spectrum) or a folder (pictures)
// of which only the picture files and the key file are removed, the folder itself when
// that empties it. Nothing is followed through a symbolic link, the folder included.
int remove_stale(platform::FileSystem& files, const std::filesystem::path& folder, const std::set<std::string>& keep,
                 bool pictures, int picture_count) {
  using Kind = platform::FileSystem::EntryKind;
  // A link in the place of the folder has a kind of its own, so it ends here too and nothing
  // behind it is listed.
  if (files.entry_kind(folder) != Kind::directory) return 0;
  std::set<std::string> own = {key_file};
  // Any count of pictures an earlier build may have made.
  for (const std::string& name : picture_file_names(std::max(picture_count, 100))) own.insert(name);
  int removed = 0;
  for (const std::string& name : files.list_directory(folder)) {
    if (!is_entry_name(name, pictures) || keep.count(name)) continue;
    const std::string path = folder / name;
    const Kind kind = files.entry_kind(path);
    if (!pictures) {
      if (kind == Kind::file && !files.remove_entry(path, "gallery " + path)) ++removed;
      continue;
    }
    if (kind != Kind::directory) continue;
    for (const std::string& inside : files.list_directory(path)) {
      const std::string file = path + "/" + inside;
      // A failed removal is ignored on purpose: the file stays, the folder is then not empty, and
      // the test below leaves it uncounted.
      if (own.count(inside) && files.entry_kind(file) == Kind::file) (void)files.remove_entry(file, "gallery " + file);
    }
    if (files.list_directory(path).empty() && !files.remove_entry(path, "gallery " + path)) ++removed;
  }
  return removed;
}

}  // namespace

// Sorts, then drops repeats. The order of the two matters: with the built-in cases in front, each
// case's class is known before a found flow of the same class comes up and can be folded into it.
std::vector<SiteFlow> gallery_order(std::vector<SiteFlow> flows) {
  std::stable_sort(flows.begin(), flows.end(), [](const SiteFlow& a, const SiteFlow& b) {
    const bool ab = !a.name.empty(), bb = !b.name.empty();
    // Two built-in cases compare as equal here, and only the stable sort keeps them in the order
    // given.
    if (ab || bb) return ab && !bb;  // built-in cases first, in the order given
    if (a.terms != b.terms) return a.terms < b.terms;
    if (a.quadratic != b.quadratic) return a.quadratic < b.quadratic;
    // The larger first exponent comes first; a flow without figures counts as minus infinity and
    // so follows those that have a finite one.
    const double la = a.figures ? a.figures->exponents[0] : -INFINITY;
    const double lb = b.figures ? b.figures->exponents[0] : -INFINITY;
    if (la != lb) return la > lb;
    return flow_key(a) < flow_key(b);
  });
  std::vector<SiteFlow> unique;
  std::set<std::string> seen;
  std::map<std::string, std::size_t> case_of_class;  // a built-in case's class -> its place in unique
  for (SiteFlow& f : flows) {
    // The start is part of the key, so one flow from two starts stays as two entries. Default
    // picture settings are used because only the flow and its start should tell entries apart.
    const std::string key = flow_key(f) + '\n' + picture_key(flow_key(f), f.start, {});
    if (!seen.insert(key).second) continue;
    if (!f.flow_class.empty()) {
      const auto known = case_of_class.find(f.flow_class);
      // A found flow of a built-in case's class gets no entry of its own; its code is noted once
      // under the case. Found flows that share a class with no built-in case all stay.
      if (f.name.empty() && known != case_of_class.end()) {
        std::vector<std::string>& codes = unique[known->second].also_found;
        if (!f.code.empty() && std::find(codes.begin(), codes.end(), f.code) == codes.end()) codes.push_back(f.code);
        continue;
      }
      // The size before the push is the index this flow is about to get. An index stays good when
      // the vector grows, where a pointer would not, and emplace keeps the first case of a class.
      if (!f.name.empty()) case_of_class.emplace(f.flow_class, unique.size());
    }
    unique.push_back(std::move(f));
  }
  return unique;
}

std::vector<PlacedFlow> place_flows(const std::vector<SiteFlow>& ordered, const PictureSettings& pictures) {
  std::vector<PlacedFlow> placed;
  std::set<std::string> pages;
  for (const SiteFlow& f : ordered) {
    PlacedFlow p;
    p.flow = f;
    std::string page = f.name.empty() ? "flow-" + key_hash(flow_key(f)) : "case-" + f.name;
    // The same code from two starts (case A and its code) needs two pages.
    for (int n = 2; pages.count(page + ".html"); ++n) page = page.substr(0, page.rfind('~')) + "~" + std::to_string(n);
    p.page = page + ".html";
    pages.insert(p.page);
    p.pictures = picture_folder(picture_key(flow_key(f), f.start, pictures));
    p.picture_count = pictures.pictures;
    placed.push_back(std::move(p));
  }
  return placed;
}

std::variant<BuildReport, platform::Error> build_gallery(std::vector<SiteFlow> flows, const std::string& site_dir,
                                                         const BuildSettings& settings, platform::FileSystem& files,
                                                         const ProgressFunction& progress) {
  BuildReport report;
  std::vector<PlacedFlow> placed = place_flows(gallery_order(std::move(flows)), settings.pictures);
  report.flows = static_cast<int>(placed.size());
  Writer writer(files, site_dir);
  if (auto err = files.make_directories(site_dir, "gallery " + site_dir)) return *err;

  // What is missing, longest first: the spectra, then the pictures.
  const flow::LyapunovSettings& ls = settings.spectrum;
  // Weights are measured against one picture task, which counts as 1, with a spectrum step taken
  // as three turntable steps: 1,000,000 spectrum steps against 3,000,000 turntable steps give 1.
  // The lower bound of 1 avoids a division by zero.
  const double spectrum_weight = static_cast<double>((ls.transient + ls.time) / ls.step) /
                                 std::max<double>(1, settings.pictures.steps.total) * 3;
  std::vector<Task> tasks;
  // Stays empty for a flow that came with its figures; the removal of stale entries at the end
  // skips empty keys.
  std::vector<std::string> spectrum_keys(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SiteFlow& f = placed[i].flow;
    if (f.figures && (f.equilibria || !settings.equilibria)) continue;
    if (!f.figures) {
      spectrum_keys[i] = spectrum_key(flow_key(f), f.start, ls, settings.spectrum_method);
      // Read only through what the cache made: no link on the way.
      const std::filesystem::path entry = std::filesystem::path(site_dir) / spectrum_file(spectrum_keys[i]);
      using Kind = platform::FileSystem::EntryKind;
      const bool own = files.entry_kind(entry.parent_path()) == Kind::directory && files.entry_kind(entry) == Kind::file;
      const auto text = own ? files.read_file(entry) : std::nullopt;
      // An entry that cannot be read back for this key leaves the figures empty, so the flow falls
      // through to a task and is computed again.
      if (text) f.figures = read_spectrum_entry(spectrum_keys[i], *text);
      if (f.figures) ++report.spectra_reused;
    }
    if (!f.figures || (settings.equilibria && !f.equilibria)) {
      // A flow that has its figures and lacks just its equilibria still needs a task, but a nearly
      // weightless one.
      tasks.push_back({Task::spectrum, i, f.figures ? 0.01 : spectrum_weight});
    }
  }
  std::set<std::string> kept_pictures;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const SiteFlow& f = placed[i].flow;
    // Noted for reused and missing pictures alike, since both must outlast the removal at the end.
    kept_pictures.insert(std::filesystem::path(placed[i].pictures).filename().string());
    if (has_pictures(files, site_dir, picture_key(flow_key(f), f.start, settings.pictures), settings.pictures.pictures)) {
      ++report.pictures_reused;
    } else {
      tasks.push_back({Task::pictures, i, 1});
    }
  }

  // Sized once and never resized: atomics cannot be moved, and the sinks hold references to these.
  std::vector<std::atomic<double>> fractions(tasks.size());
  std::atomic<int> done{0}, spectra_made{0};
  std::mutex error_mutex;
  platform::Status first_error;
  const SpectrumFunction spectrum_function =
      settings.spectrum_function ? settings.spectrum_function : SpectrumFunction(analysis::lyapunov_spectrum);
  // Runs on the worker threads and works on placed by reference, so placed must not grow or be
  // reordered until they are done. There is at most one spectrum task per flow, hence one writer
  // of its figures and equilibria.
  auto run_task = [&](int t) {
    const Task& task = tasks[t];
    PlacedFlow& p = placed[task.flow];
    SiteFlow& f = p.flow;
    const flow::CoefficientTable& table = f.table;
    platform::Status error;
    if (task.kind == Task::spectrum) {
      if (!f.figures) {
        const flow::LyapunovResult r =
            spectrum_function(table, f.start, ls, [&](double x) { fractions[t].store(x * 0.95); });
        f.figures = figures_of(r, ls, settings.spectrum_method);
        spectra_made.fetch_add(1);
        error = writer.write(spectrum_file(spectrum_keys[task.flow]),
                             spectrum_entry(spectrum_keys[task.flow], *f.figures));
      }
      if (!error && settings.equilibria && !f.equilibria) f.equilibria = settings.equilibria(table);
    } else {
      render::TurntableSettings ts;
      ts.coefficients = table;
      ts.start = f.start;
      ts.steps = settings.pictures.steps;
      ts.scale = settings.pictures.scale;
      ts.pictures = settings.pictures.pictures;
      ts.encoding.png = ts.encoding.gif = true;
      ts.encoding.gif_delays = bitmap::frame_delays(ts.pictures, settings.pictures.fps);
      for (int k = 0; k < ts.pictures; ++k) ts.encoding.png_where.push_back("gallery " + p.pictures + "/" + two_digits(k) + ".png");
      ts.encoding.gif_where = "gallery " + p.pictures + "/turntable.gif";
      render::Turntable turntable(ts);
      // The drawing points are those after survey + 2 to total steps (render::integrate).
      const std::int64_t drawn = std::max<std::int64_t>(1, std::int64_t{ts.steps.total} - ts.steps.survey - 1);
      // Rounds up so that no more than the wanted number of points is kept: 900 drawn points with
      // 400 wanted give (900 + 399) / 400 = 3, hence 300 points. The two lower bounds keep the
      // stride at 1 or more for very short runs.
      const std::int64_t every = std::max<std::int64_t>(1, (drawn + settings.pictures.points - 1) / settings.pictures.points);
      SavingSink sink(writer, p.pictures, turntable.width(), turntable.height(), fractions[t], ts.pictures, every);
      // Nothing is checked here because the sink keeps its own error, which finish returns below.
      turntable.run(sink);
      auto card = card_picture(table, f.start, settings.pictures);
      if (auto* err = std::get_if<platform::Error>(&card)) {
        error = *err;
      } else {
        sink.set_card(std::move(std::get<std::string>(card)));
        error = sink.finish(picture_key(flow_key(f), f.start, settings.pictures));
      }
    }
    // Set on failure as well, so that a failed task does not hold the progress back.
    fractions[t].store(1);
    done.fetch_add(1);
    if (error) {
      std::lock_guard lock(error_mutex);
      // Only the first error is kept; the others are dropped.
      if (!first_error) first_error = error;
    }
  };

  double total_weight = 0;
  for (const Task& t : tasks) total_weight += t.weight;
  auto report_progress = [&] {
    if (!progress) return;
    double sum = 0;
    for (std::size_t t = 0; t < tasks.size(); ++t) sum += fractions[t].load() * tasks[t].weight;
    // With no weight to divide by, the work counts as complete. The cap keeps rounding in the sum
    // from showing more than 1.
    progress({total_weight > 0 ? std::min(1.0, sum / total_weight) : 1.0, done.load(), static_cast<int>(tasks.size())});
  };
  if (!tasks.empty()) {
    const int threads = settings.threads > 0 ? settings.threads : parallel::usable_processors();
    parallel::TaskGroup group(static_cast<int>(tasks.size()), threads, run_task);
    // Wakes ten times a second to report progress and to look for an error, so the progress
    // function is called from this thread and never from a worker. After an error the rest is
    // cancelled, and the loop still waits until the group is done.
    while (!group.wait_for(std::chrono::milliseconds(100))) {
      report_progress();
      std::lock_guard lock(error_mutex);
      if (first_error) group.cancel();
    }
  }
  if (first_error) return *first_error;
  // Reached only when no task failed, so each pictures task in the list stands for a finished set.
  for (const Task& t : tasks) report.pictures_made += t.kind == Task::pictures;
  report.spectra_made = spectra_made.load();

  // The pages, anew every time.
  if (auto err = writer.write(style_file, style_css())) return *err;
  if (auto err = writer.write(script_file, script_js())) return *err;
  if (auto err = writer.write(viewer_file, viewer_js())) return *err;
  if (!settings.three_script.empty()) {
    // A script that cannot be read is not an error: the build goes on and three_copied is not set.
    if (const auto three = files.read_file(settings.three_script)) {
      if (auto err = writer.write(three_file, *three)) return *err;
      report.three_copied = true;
    }
  }
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (auto err = writer.write(placed[i].page, flow_html(placed, i))) return *err;
  }
  // Written after the flow pages, so a new index appears only once the pages it lists are there.
  if (auto err = writer.write("index.html", index_html(placed))) return *err;
  report.index = (std::filesystem::path(site_dir) / "index.html").string();

  std::set<std::string> kept_spectra;
  for (const std::string& key : spectrum_keys) {
    if (!key.empty()) kept_spectra.insert(std::filesystem::path(spectrum_file(key)).filename().string());
  }
  // A flow whose figures came from the cache keeps its entry too (its key was made above).
  report.stale_removed =
      remove_stale(files, std::filesystem::path(site_dir) / "pictures", kept_pictures, true, settings.pictures.pictures) +
      remove_stale(files, std::filesystem::path(site_dir) / "spectra", kept_spectra, false, 0);
  if (progress) progress({1.0, static_cast<int>(tasks.size()), static_cast<int>(tasks.size())});
  return report;
}

}  // namespace gallery
