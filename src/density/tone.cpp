#include "density/tone.h"

#include <algorithm>
#include <cmath>

namespace density {

namespace {

// Key colours (0xRRGGBB) of each map, evenly spaced in level.
constexpr std::array<unsigned, 10> viridis_stops = {0x440154, 0x482878, 0x3e4989, 0x31688e, 0x26828e,
                                                    0x1f9e89, 0x35b779, 0x6ece58, 0xb5de2b, 0xfde725};
constexpr std::array<unsigned, 10> ember_stops = {0x1b0c41, 0x4a0c6b, 0x781c6d, 0xa52c60, 0xcf4446,
                                                  0xed6925, 0xfb9b06, 0xf7d13d, 0xfcf18a, 0xfcffd8};
constexpr std::array<unsigned, 8> ink_stops = {0xc3ccd8, 0x9aa9bd, 0x71839e, 0x4d6180,
                                               0x334663, 0x1f2f48, 0x111c30, 0x070b16};

base::RgbLevels unpack(unsigned rgb) {
  return base::RgbLevels{((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0};
}

base::RgbLevels mix(const base::RgbLevels& a, const base::RgbLevels& b, double t) {
  return base::RgbLevels{a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t};
}

template <std::size_t n>
base::RgbLevels along(const std::array<unsigned, n>& stops, double level) {
  const double x = std::clamp(level, 0.0, 1.0) * (n - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(x), n - 2);
  return mix(unpack(stops[i]), unpack(stops[i + 1]), x - static_cast<double>(i));
}

// Densities of the histogram: log10 from -4 to 9.
constexpr double log_low = -4, log_high = 9;

// Lit pixels: a weight below this is rounding left over from splats of zero weight.
constexpr float lit = 1e-6f;

// The log tone's range: a density of d_top / log_range has a level of about 0.13.
constexpr double log_range = 300;

// Share of the top of the log tone: the densest 0.1 % of lit pixels saturate.
constexpr double top_fraction = 0.999;

// How much a full shadow darkens the background, and how much depth fades a colour: the
// farthest strands keep `far_strength` of their contrast with the background.
constexpr double shadow_strength = 0.5;
constexpr double far_strength = 0.4;
// Levels below this fade in from the background, so single stray points do not speckle.
constexpr double fade_in = 0.12;

// `parts` tasks through run, or one after another when it is empty.
void in_parts(const RunTasks& run, int parts, const std::function<void(int)>& task) {
  if (run) {
    run(parts, task);
  } else {
    for (int i = 0; i < parts; ++i) task(i);
  }
}

// Parts of the work on a field: enough for every thread, few enough to cost nothing.
constexpr int parts_of_a_field = 64;

}  // namespace

std::optional<Colormap> colormap_named(std::string_view name) {
  if (name == "viridis") return Colormap::viridis;
  if (name == "ember") return Colormap::ember;
  if (name == "ink") return Colormap::ink;
  return std::nullopt;
}

std::optional<Tone> tone_named(std::string_view name) {
  if (name == "log") return Tone::log;
  if (name == "equalize") return Tone::equalize;
  return std::nullopt;
}

const char* colormap_name(Colormap map) {
  switch (map) {
    case Colormap::viridis: return "viridis";
    case Colormap::ember: return "ember";
    case Colormap::ink: return "ink";
  }
  return "";
}

const char* tone_name(Tone tone) { return tone == Tone::log ? "log" : "equalize"; }

base::RgbLevels colormap_colour(Colormap map, double level) {
  switch (map) {
    case Colormap::viridis: return along(viridis_stops, level);
    case Colormap::ember: return along(ember_stops, level);
    case Colormap::ink: return along(ink_stops, level);
  }
  return base::RgbLevels{0, 0, 0};
}

base::RgbLevels colormap_background(Colormap map) {
  switch (map) {
    case Colormap::viridis: return unpack(0x14141c);
    case Colormap::ember: return unpack(0x100b0e);
    case Colormap::ink: return unpack(0xf6f2ea);
  }
  return base::RgbLevels{0, 0, 0};
}

ToneCurve::ToneCurve(const DensityField& field, Tone tone, double gamma, const RunTasks& run)
    : tone_(tone), range_(log_range), inverse_gamma_(1 / (gamma > 0 ? gamma : 1)), cumulative_(bins, 0.0) {
  // The histogram in parts of the pixels, added in order (whole counts: the same sums).
  std::vector<std::vector<std::uint64_t>> part_counts(parts_of_a_field);
  const std::size_t pixels = field.weight.size();
  in_parts(run, parts_of_a_field, [&](int part) {
    std::vector<std::uint64_t>& c = part_counts[static_cast<std::size_t>(part)];
    c.assign(bins + 1, 0);  // the last one counts the lit pixels
    const std::size_t begin = pixels * part / parts_of_a_field, end = pixels * (part + 1) / parts_of_a_field;
    for (std::size_t i = begin; i < end; ++i) {
      const float d = field.weight[i];
      if (!(d > lit)) continue;
      const double b = (std::log10(d) - log_low) / (log_high - log_low) * bins;
      ++c[static_cast<std::size_t>(std::clamp(b, 0.0, bins - 1.0))];
      ++c[bins];
    }
  });
  std::vector<std::uint64_t> counts(bins, 0);
  std::uint64_t total = 0;
  for (const auto& c : part_counts) {
    for (int i = 0; i < bins; ++i) counts[static_cast<std::size_t>(i)] += c[static_cast<std::size_t>(i)];
    total += c[bins];
  }
  double running = 0;
  int top_bin = bins - 1;
  bool top_found = false;
  for (int i = 0; i < bins; ++i) {
    running += static_cast<double>(counts[i]);
    cumulative_[i] = total > 0 ? running / static_cast<double>(total) : 1;
    if (!top_found && cumulative_[i] >= top_fraction) {
      top_bin = i;
      top_found = true;
    }
  }
  const double top = std::pow(10.0, log_low + (top_bin + 1.0) * (log_high - log_low) / bins);
  top_ = std::max(top, 1e-3);
  log_top_ = std::log1p(range_);
}

double ToneCurve::level(double density) const {
  if (!(density > lit)) return 0;
  double t;
  if (tone_ == Tone::log) {
    t = std::log1p(density * range_ / top_) / log_top_;
  } else {
    const double b = std::clamp((std::log10(density) - log_low) / (log_high - log_low) * bins, 0.0,
                                bins - 1e-9);
    const int i = static_cast<int>(b);
    const double below = i > 0 ? cumulative_[i - 1] : 0;
    t = below + (cumulative_[i] - below) * (b - i);
  }
  t = std::clamp(t, 0.0, 1.0);
  return inverse_gamma_ == 1 ? t : std::pow(t, inverse_gamma_);
}

Colouring::Colouring(const DensityField& field, Colormap map, Tone tone, double gamma, const RunTasks& run)
    : field_(field), map_(map), curve_(field, tone, gamma, run), shadow_(field.shadow.begin(), field.shadow.end()) {
  // Two passes of a box blur each way, about a Gaussian: a radius of a little more than
  // the scale of the picture (in shadow pixels, which are two picture pixels wide). Rows
  // and then columns in parts, each line on its own.
  const int w = field.shadow_width, h = field.shadow_height;
  const int radius = std::max(1, field.width / 640);
  auto blur = [&](float* first, int n, std::size_t stride, std::vector<float>& line) {
    line.resize(static_cast<std::size_t>(n));
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < n; ++i) line[i] = first[i * stride];
      double sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < n ? line[i] : 0;
      for (int i = 0; i < n; ++i) {
        first[i * stride] = static_cast<float>(sum / (2 * radius + 1));
        const int out = i - radius, in = i + radius + 1;
        if (out >= 0) sum -= line[out];
        if (in < n) sum += line[in];
      }
    }
  };
  if (w > 0 && h > 0) {
    in_parts(run, parts_of_a_field, [&](int part) {
      std::vector<float> line;
      for (int y = h * part / parts_of_a_field; y < h * (part + 1) / parts_of_a_field; ++y) {
        blur(shadow_.data() + static_cast<std::size_t>(y) * w, w, 1, line);
      }
    });
    in_parts(run, parts_of_a_field, [&](int part) {
      std::vector<float> line;
      for (int x = w * part / parts_of_a_field; x < w * (part + 1) / parts_of_a_field; ++x) {
        blur(shadow_.data() + x, h, static_cast<std::size_t>(w), line);
      }
    });
    // Stored as levels: a shadow pixel holds the splats of four picture pixels.
    in_parts(run, parts_of_a_field, [&](int part) {
      const std::size_t size = shadow_.size();
      for (std::size_t i = size * part / parts_of_a_field; i < size * (part + 1) / parts_of_a_field; ++i) {
        shadow_[i] = static_cast<float>(curve_.level(shadow_[i] / 4));
      }
    });
  }
}

void Colouring::row(int y, std::vector<double>& rgb) const {
  const int w = field_.width;
  rgb.resize(static_cast<std::size_t>(w) * 3);
  const base::RgbLevels background = colormap_background(map_);
  const std::size_t base = static_cast<std::size_t>(y) * w;
  const float* shadow_row = shadow_.data() + static_cast<std::size_t>(y / 2) * field_.shadow_width;
  for (int x = 0; x < w; ++x) {
    const double d = field_.weight[base + x];
    const double level = curve_.level(d);
    const double darkening = 1 - shadow_strength * shadow_row[x / 2];
    const base::RgbLevels ground{background.red * darkening, background.green * darkening, background.blue * darkening};
    base::RgbLevels c = ground;
    if (level > 0) {
      const double depth = std::clamp(field_.depth_sum[base + x] / d, 2.0, 15.0);
      const double near = (depth - 2) / 13;
      const base::RgbLevels faded = mix(background, colormap_colour(map_, level),
                            far_strength + (1 - far_strength) * near);
      c = mix(ground, faded, std::min(1.0, level / fade_in));
    }
    rgb[3 * x] = std::clamp(c.red, 0.0, 1.0);
    rgb[3 * x + 1] = std::clamp(c.green, 0.0, 1.0);
    rgb[3 * x + 2] = std::clamp(c.blue, 0.0, 1.0);
  }
}

}  // namespace density
