/*
 * Runs an interactive view on a render thread and short-lived job threads, so that input never
 * waits for drawing, integrating or saving. Input changes state_ and its generation number; the
 * render loop sees the change, draws a snapshot of the view and puts the result in ready_, from
 * where the window fetches it. Loads and saves are jobs, and a finished load replaces shown_ as a
 * whole. mutex_ guards the state, the shown case and the counters, frame_mutex_ only ready_; where
 * both are held, mutex_ is taken first. wake_ rouses the render loop, frames_ those who wait for a
 * result.
 */
#include "explore/explorer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <utility>

#include "base/colour.h"
#include "bitmap/bitmap_export.h"
#include "density/accumulate.h"
#include "density/tone.h"
#include "explore/overlay.h"
#include "explore/view_png.h"
#include "flow/case_catalogue.h"
#include "flow/equations.h"
#include "parallel/task_group.h"

namespace explore {

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> help_lines = {
    "drag         turn and tilt",
    "wheel, + -   zoom",
    "arrows       turn or tilt by 5 degrees",
    "Home         the starting view",
    "Space        turn by itself",
    "A .. S       switch case (capitals)",
    "s            save the view as PNG",
    "g            save a turntable GIF",
    "c            print code and equations",
    "? or F1      this help",
    "Esc          end",
};

// Two layers of 1280 x 800 for the projection of a saved view or turntable.
constexpr std::size_t saving_layer_budget = 2 * 1280 * 800;

// snprintf cuts a longer text to 63 characters and still terminates it.
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

// Indexed by a picture's pixel value, as window_colours is, so that the constructor can choose
// either table for colours_.
std::array<std::uint32_t, 16> file_colours() {
  std::array<std::uint32_t, 16> colours{};
  for (int i = 0; i < 16; ++i) colours[i] = base::argb(bitmap::file_colour_table[i]);
  return colours;
}

// Names must match exactly, capitals included; others give nullopt.
std::optional<Look> look_named(const std::string& name) {
  if (name == "exact") return Look::exact;
  if (name == "screen") return Look::screen;
  if (name == "density") return Look::density;
  return std::nullopt;
}

namespace {

// The density look of the cloud at `angles` in a width x height picture, drawn at
// `factor` times less resolution each way (and each pixel repeated).
void density_frame(const PointCloud& cloud, const ViewAngles& angles, int width, int height, int factor,
                   std::vector<std::uint32_t>& argb) {
  // A 1280 x 800 picture at factor 2 is computed as 640 x 400, unless smallest_side is larger. In
  // that case the enlarged field can reach past the picture, which is why the copying below checks
  // ty and tx against its size.
  const int w = std::max(smallest_side, width / factor), h = std::max(smallest_side, height / factor);
  density::DensityField field;
  field.resize(w, h);
  project_density(cloud, angles, field);
  // With an empty shadow Colouring::row leaves the background undarkened.
  std::fill(field.shadow.begin(), field.shadow.end(), 0.0f);
  const density::Colouring colouring(field, density::Colormap::viridis, density::Tone::log, 1.0);
  argb.resize(static_cast<std::size_t>(width) * height);
  std::vector<double> row;
  for (int y = 0; y < h; ++y) {
    colouring.row(y, row);
    for (int x = 0; x < w; ++x) {
      const auto sample = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      const base::Rgb c{sample(row[3 * x]), sample(row[3 * x + 1]), sample(row[3 * x + 2])};
      const std::uint32_t colour = base::argb(c);
      // Each field pixel fills a square of factor x factor picture pixels, cut off at the right
      // and bottom edges.
      for (int dy = 0; dy < factor; ++dy) {
        const int ty = y * factor + dy;
        if (ty >= height) break;
        for (int dx = 0; dx < factor; ++dx) {
          const int tx = x * factor + dx;
          if (tx < width) argb[static_cast<std::size_t>(ty) * width + tx] = colour;
        }
      }
    }
  }
  // Sizes that do not divide: the last rows and columns as their neighbours.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (y < h * factor && x < w * factor) continue;
      // The source pixel lies inside the part filled above. At width 1281 and factor 2 the field
      // covers columns 0 to 1279, so column 1280 copies column 1279.
      const int sy = std::min(y, h * factor - 1), sx = std::min(x, w * factor - 1);
      argb[static_cast<std::size_t>(y) * width + x] = argb[static_cast<std::size_t>(sy) * width + sx];
    }
  }
}

}  // namespace

std::array<std::uint32_t, 16> window_colours() {
  std::array<std::uint32_t, 16> colours{};
  for (int i = 0; i < 16; ++i) colours[i] = base::argb(base::ega_colour(base::screen_palette()[i]));
  return colours;
}

// Reads nothing but its argument and settings_, which stay unchanged once the constructor has
// started the threads, so a load calls it without mutex_. The cloud is left empty for the caller
// to fill.
Explorer::Case Explorer::case_of(const std::string& selection) const {
  Case c;
  c.selection = selection;
  // A flow handed over in the settings wins over a catalogue case of the same name.
  if (settings_.flow && selection == settings_.selection) {
    c.code = settings_.flow->code;
    c.table = settings_.flow->table;
    c.start = render::start_point(selection);
    return c;
  }
  // A selection as long as a case code is taken as the code itself, others are looked up in the
  // catalogue. An unknown name leaves the code empty, and the table is then not decoded.
  if (selection.size() == flow::case_code_length) {
    c.code = selection;
  } else if (const char* code = flow::catalogue_code(selection)) {
    c.code = code;
  }
  if (c.code.size() == flow::case_code_length) flow::decode_case_code(c.code, c.table);
  c.start = render::start_point(selection);
  return c;
}

Explorer::Explorer(ExplorerSettings settings)
    : settings_(std::move(settings)),
      colours_(settings_.look == Look::exact ? file_colours() : window_colours()),
      state_(settings_.width, settings_.height, settings_.start) {
  if (settings_.threads <= 0) settings_.threads = parallel::usable_processors();
  // Set before any points exist, so that the title and the status line can name the case while it
  // integrates.
  shown_ = case_of(settings_.selection);
  if (settings_.start_point) shown_.start = *settings_.start_point;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The start point is passed along because the load builds its case anew with case_of, which
    // knows only the default start.
    load(settings_.selection, settings_.start_point);
  }
  // Started last: the loop reads the members set above.
  renderer_ = std::thread([this] { render_loop(); });
}

Explorer::~Explorer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_, so the render loop cannot miss it between testing its condition and going
    // to sleep. Integrations, saves and exact drawings ask for it through their callbacks and give
    // up early.
    stopping_ = true;
  }
  wake_.notify_all();
  renderer_.join();
  // Joined without holding mutex_, which the jobs still need in order to finish. Waiting saves get
  // their turn too, since each save passes it on even when stopped.
  for (Job& j : jobs_) j.thread.join();
}

void Explorer::report(Report r) {
  // Takes mutex_ itself, so it must not be called with the lock held; save adds its report
  // directly for that reason.
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back(std::move(r));
}

std::vector<Report> Explorer::take_reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves the list empty, so each report is handed out once.
  return std::exchange(reports_, {});
}

void Explorer::start_job(std::function<void()> work) {
  // Called under mutex_, which guards jobs_. Ended jobs are joined here, so the list does not grow
  // with every load and save. Joining under the lock cannot deadlock: a job sets done after its
  // work, when it no longer needs mutex_.
  std::erase_if(jobs_, [](Job& j) {
    if (!j.done->load()) return false;
    j.thread.join();
    return true;
  });
  // Shared by the thread and its Job entry, so the flag stays valid while the entries move about
  // in the list.
  auto done = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back(Job{std::thread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
}

// Under mutex_.
void Explorer::load(std::string selection, std::optional<flow::Point> start) {
  // A new ticket makes every earlier load out of date; those notice it at their next progress call
  // and stop.
  const unsigned long ticket = ++load_ticket_;
  loading_selection_ = selection;
  loading_fraction_ = 0;
  ++loading_generation_;
  // Counted before the thread starts, so that wait_until_idle cannot see an idle moment in
  // between.
  ++busy_;
  wake_.notify_all();
  start_job([this, selection, start, ticket] {
    Case next = case_of(selection);
    if (start) next.start = *start;
    int shown_percent = 0;
    const auto progress = [&](double fraction) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || load_ticket_.load() != ticket) return false;
      loading_fraction_ = fraction;
      // A fraction of 0.374 gives 37; the next redraw comes when the whole percent changes, not at
      // every call.
      const int percent = static_cast<int>(fraction * 100);
      if (percent != shown_percent) {  // the status line follows in whole percents
        shown_percent = percent;
        ++loading_generation_;
        wake_.notify_all();
      }
      return true;
    };
    auto cloud = integrate_points(next.table, next.start, progress, settings_.steps);
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    // A load that was overtaken only lowers busy_: loading_selection_ and the fraction already
    // belong to its successor.
    if (cloud && load_ticket_.load() == ticket && !stopping_) {
      // Shared and constant, so a frame or save still using the old points keeps them alive after
      // shown_ is replaced.
      next.cloud = std::make_shared<const PointCloud>(std::move(*cloud));
      shown_ = std::move(next);
      ++case_generation_;
      loading_selection_.clear();
      wake_.notify_all();
    }
    frames_.notify_all();
  });
}

Action Explorer::handle(const Input& input) {
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned long before = state_.generation();
  const Action action = state_.handle(input);
  // Input that leaves the generation as it was does not wake the render loop.
  if (state_.generation() != before) wake_.notify_all();
  switch (action) {
    case Action::switch_case:
      // Compared with the case being loaded, if there is one: repeating its letter does nothing,
      // while the letter of the case still shown starts a load that overtakes it.
      if (state_.case_letter() != (loading_selection_.empty() ? shown_.selection : loading_selection_)) {
        load(state_.case_letter());
      }
      break;
    case Action::save_png:
    case Action::save_gif:
      // Before the first points have arrived, or without a file service or a way to name files,
      // the request has no effect here.
      if (shown_.cloud && settings_.files && settings_.save_path) save(action == Action::save_gif);
      break;
    default:
      break;
  }
  return action;
}

// Under mutex_.
void Explorer::save(bool gif) {
  // Copies of the case, angles and size at the moment of asking, so the view may move on while the
  // file is made.
  const Case c = shown_;
  const ViewAngles a = state_.angles();
  const int w = state_.width(), h = state_.height();
  ++busy_;
  // Saves run one at a time in the order asked: the third gets turn 2 and waits until saves_done_
  // is 2.
  const unsigned long turn = saves_asked_++;
  start_job([this, c, a, w, h, gif, turn] {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      save_turn_.wait(lock, [&] { return saves_done_ == turn; });
    }
    RenderSettings rs;
    rs.steps = settings_.steps;
    rs.threads = settings_.threads;
    // The shown points, not a second integration; and a small Projector beside the
    // window's, so that a save adds little to the explorer's memory.
    rs.cloud = c.cloud;
    rs.layer_budget = saving_layer_budget;
    // Moving the view does not stop a save, only the explorer's end does.
    rs.keep_going = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return !stopping_;
    };
    const std::string path = settings_.save_path(c.selection, a, gif ? ".gif" : ".png");
    const std::string where = (gif ? "save_gif " : "save_png ") + path;
    Report r;
    r.text = path;
    platform::Status failure;
    if (!settings_.out_dir.empty()) failure = settings_.files->make_directories(settings_.out_dir, where);
    std::unique_ptr<platform::OutputFile> file;
    if (!failure) {
      auto opened = settings_.files->open_for_output(path, where);
      if (auto* err = std::get_if<platform::Error>(&opened)) {
        failure = *err;
      } else {
        file = std::move(std::get<std::unique_ptr<platform::OutputFile>>(opened));
      }
    }
    if (file) {
      platform::OutputFile& out = *file;
      if (gif) {
        TurntableGif animation(out, 24, where);
        const bool drawn = for_each_turntable_frame(c.table, c.start, a, w, h, 24, rs, [&](const Picture& p) {
          failure = animation.add(p);
          // A failed write ends the drawing; the error is kept in failure, which tells it apart
          // from a stop.
          return !failure;
        });
        if (drawn) failure = animation.finish();
        // The file is committed only after all frames and the ending were written. A stop without
        // an error clears the text instead, so nothing is reported.
        if (!failure && drawn) failure = out.commit();
        if (!drawn && !failure) r.text.clear();
      } else {
        const auto picture = render_view(c.table, c.start, a, w, h, rs);
        if (picture) {
          // A flow without a case code is recorded by its equations.
          auto png = encode_view_png(*picture, ViewRecord{a, c.code.empty() ? flow::format_equations(c.table) : c.code}, where);
          if (auto* err = std::get_if<platform::Error>(&png)) {
            failure = *err;
          } else {
            failure = out.write(std::get<std::string>(png));
            if (!failure) failure = out.commit();
          }
        } else {
          r.text.clear();
        }
      }
    }
    if (failure) {
      r.error = true;
      r.failure = *failure;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!r.text.empty() || r.error) reports_.push_back(std::move(r));
    // Reached on failure and stop as well; otherwise the saves behind this one would wait forever.
    ++saves_done_;
    save_turn_.notify_all();
    --busy_;
    frames_.notify_all();
  });
}

std::string Explorer::status_line(const ViewAngles& a) const {
  // Needs mutex_ held, as it reads the shown case and the loading state. A selection of more than
  // three characters counts as a code and is cut to 31 characters to keep the line short.
  std::string line = "Case " + (shown_.selection.size() > 3 && !shown_.code.empty() ? shown_.code.substr(0, 31) : shown_.selection) +
                     "  yaw " + fixed(a.yaw, 1) + "  pitch " + fixed(a.pitch, 1) + "  zoom " +
                     fixed(a.zoom, 2);
  // While the view moves, frames a second; otherwise (a lone frame after a key, or
  // none for a second) what the last frame drawn took, which "1 fps" would misstate.
  if (frames_last_second_ >= 2) {
    line += "  " + std::to_string(frames_last_second_) + " fps";
  } else if (last_frame_ms_ >= 0) {
    // One decimal below 10 ms, none from there on: 4.26 becomes "4.3 ms" and 37.4 becomes "37 ms".
    line += "  frame " + fixed(last_frame_ms_, last_frame_ms_ < 10 ? 1 : 0) + " ms";
  }
  if (!loading_selection_.empty()) {
    line += "  integrating " + (loading_selection_.size() > 3 ? std::string("code") : loading_selection_) +
            " " + fixed(loading_fraction_ * 100, 0) + "%";
  } else {
    line += "  ? keys";
  }
  return line;
}

void Explorer::render_loop() {
  Projector projector(settings_.threads);
  Picture picture;
  std::vector<std::uint32_t> argb;
  std::deque<Clock::time_point> recent;  // ends of the frames of a new view in the last second
  unsigned long drawn_loading = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The drawn_ values name what the last frame showed; a difference in view, case or loading
    // progress calls for a new one. Changes made during a drawing are merged into the next frame,
    // which takes just the newest state.
    wake_.wait(lock, [&] {
      return stopping_ || !drawn_any_ || state_.generation() != drawn_generation_ ||
             case_generation_ != drawn_case_ || loading_generation_ != drawn_loading;
    });
    if (stopping_) return;
    // Everything the frame needs is copied under the lock, then drawn without it, so handle is not
    // held up.
    const ViewAngles angles = state_.angles();
    const int w = state_.width(), h = state_.height();
    const unsigned long generation = state_.generation(), case_generation = case_generation_;
    drawn_loading = loading_generation_;
    const std::shared_ptr<const PointCloud> cloud = shown_.cloud;
    const Case shown = shown_;
    const bool help = state_.help_shown();
    lock.unlock();

    const auto began = Clock::now();
    const bool density_look = settings_.look == Look::density;
    if (cloud && density_look) {
      // Half resolution first, for quick turning; the full one follows below.
      density_frame(*cloud, angles, w, h, 2, argb);
    } else if (cloud) {
      projector.render(*cloud, angles, w, h, picture, &colours_, &argb);
    } else {
      // Until the first points arrive the picture is plain background under the status line.
      argb.assign(static_cast<std::size_t>(w) * h, colours_[0]);
    }

    lock.lock();
    const auto now = Clock::now();
    // Only frames of a new view count toward the rate: the frames that only update the
    // status line while a case integrates say nothing about how fast the view turns.
    if (drawn_any_ && generation != drawn_generation_) recent.push_back(now);
    while (!recent.empty() && now - recent.front() > std::chrono::seconds(1)) recent.pop_front();
    frames_last_second_ = static_cast<int>(recent.size());
    last_frame_ms_ = std::chrono::duration<double, std::milli>(now - began).count();
    // The status line of this frame, with what it took.
    std::string status = status_line(angles);
    lock.unlock();
    draw_overlay(argb, w, h, status, help ? help_lines : std::vector<std::string>{});
    lock.lock();
    {
      std::lock_guard<std::mutex> frame_lock(frame_mutex_);
      ready_.width = w;
      ready_.height = h;
      // Swapping hands over the pixels without a copy and brings back an older buffer, which the
      // next drawing resizes and overwrites.
      ready_.argb.swap(argb);
      ready_.angles = angles;
      ready_.exact = false;
      ready_.status = status;
      ready_.reduced = cloud && density_look;
      ready_.generation = generation;
      ready_new_ = true;
    }
    // The numbers of the snapshot, not the current ones: input that came in during the drawing
    // then differs from them and the loop goes round at once.
    drawn_generation_ = generation;
    drawn_case_ = case_generation;
    drawn_any_ = true;
    frames_.notify_all();

    // The density look at full resolution once the view stands still.
    if (cloud && density_look) {
      if (state_.generation() != generation || case_generation_ != case_generation) continue;
      lock.unlock();
      const auto full_began = Clock::now();
      density_frame(*cloud, angles, w, h, 1, argb);
      lock.lock();
      last_frame_ms_ = std::chrono::duration<double, std::milli>(Clock::now() - full_began).count();
      status = status_line(angles);
      lock.unlock();
      draw_overlay(argb, w, h, status, help ? help_lines : std::vector<std::string>{});
      lock.lock();
      // Tested again because the view may have changed during the drawing; a late picture is
      // dropped. Size and angles in ready_ still hold from the reduced frame.
      if (state_.generation() == generation && case_generation_ == case_generation) {
        std::lock_guard<std::mutex> frame_lock(frame_mutex_);
        ready_.argb.swap(argb);
        ready_.status = status;
        ready_.reduced = false;
        ready_new_ = true;
      }
      frames_.notify_all();
      continue;
    }
    // A view that is one of the run's pictures is drawn again exactly, unless the view
    // moves on first (then the drawing is abandoned within a few thousand steps).
    if (!cloud || !run_picture_of(angles, w, h)) continue;
    // Makes wait_until_idle wait for the exact picture too.
    ++busy_;
    // Must be released before render_view, whose keep_going callback locks mutex_ on this same
    // thread.
    lock.unlock();
    RenderSettings rs;
    rs.steps = settings_.steps;
    rs.keep_going = [&] {
      std::lock_guard<std::mutex> guard(mutex_);
      return !stopping_ && state_.generation() == generation && case_generation_ == case_generation;
    };
    const auto exact = render_view(shown.table, shown.start, angles, w, h, rs);
    if (exact) {
      argb.resize(exact->pixels.size());
      // The mask keeps the index within the 16 colours.
      for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = colours_[exact->pixels[i] & 15];
      draw_overlay(argb, w, h, status, help ? help_lines : std::vector<std::string>{});
    }
    lock.lock();
    --busy_;
    if (exact && state_.generation() == generation && case_generation_ == case_generation) {
      std::lock_guard<std::mutex> frame_lock(frame_mutex_);
      ready_.argb.swap(argb);
      ready_.exact = true;
      ready_new_ = true;
    }
    frames_.notify_all();
  }
}

bool Explorer::show_frame(const std::function<void(const Frame&)>& show) {
  // The callback sees the frame in place, without a copy, while frame_mutex_ is held. It should be
  // brief, because the render loop waits for this lock with mutex_ held, which stalls handle as
  // well. It must not call methods of the explorer that take either lock, or it can deadlock.
  std::lock_guard<std::mutex> lock(frame_mutex_);
  if (!ready_new_) return false;
  show(ready_);
  ready_new_ = false;
  return true;
}

bool Explorer::take_frame(Frame& out) {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  if (!ready_new_) return false;
  // Copied rather than moved out, because a later exact or full-resolution frame of the same view
  // sets only some of the fields in ready_.
  out.width = ready_.width;
  out.height = ready_.height;
  out.argb = ready_.argb;
  out.angles = ready_.angles;
  out.exact = ready_.exact;
  out.status = ready_.status;
  out.reduced = ready_.reduced;
  out.generation = ready_.generation;
  ready_new_ = false;
  return true;
}

bool Explorer::wait_for_frame(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True once a frame of the current view and case with its points is ready; that may still be the
  // reduced or inexact one. False when the time runs out.
  return frames_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return drawn_any_ && shown_.cloud && drawn_generation_ == state_.generation() &&
           drawn_case_ == case_generation_;
  });
}

bool Explorer::wait_until_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Loads, saves and exact drawings count in busy_; ordinary frames do not, and wait_for_frame
  // answers for those.
  return frames_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return busy_ == 0 && loading_selection_.empty(); });
}

std::string Explorer::selection() const {
  // The getters from here on return copies made under mutex_, since a load may replace shown_ at
  // any time.
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_.selection;
}

std::string Explorer::code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_.code;
}

flow::CoefficientTable Explorer::table() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_.table;
}

std::string Explorer::title() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike the status line, the title gives a code in full.
  return "quadflow explore: case " + (shown_.selection.size() > 3 && !shown_.code.empty() ? shown_.code : shown_.selection);
}

bool Explorer::loading() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !loading_selection_.empty();
}

std::optional<Explorer::Loading> Explorer::loading_state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loading_selection_.empty()) return std::nullopt;
  // Name and fraction are read under one lock, so they belong to the same load.
  return Loading{loading_selection_, loading_fraction_};
}

ViewAngles Explorer::angles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The newest angles asked for, which can be ahead of the last drawn frame; Frame::angles tells
  // what a frame shows.
  return state_.angles();
}

int Explorer::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.width();
}

int Explorer::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.height();
}

}  // namespace explore
