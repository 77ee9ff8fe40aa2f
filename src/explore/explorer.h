// The explorer without its window: it integrates cases in the background, takes the
// window's events, re-projects the current case at every change of view on a thread of its
// own, and hands out finished frames (with the status line) without ever waiting for one.
// Saving a view or a turntable also runs in the background; files go through the given
// file system and the outcome comes back as a report for the app to tell the user. It
// prints nothing: the app shows the frames, sets the title and prints.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "explore/exact_view.h"
#include "explore/point_cloud.h"
#include "explore/projection.h"
#include "explore/view_state.h"
#include "flow/coefficients.h"
#include "platform/files.h"
#include "render/trajectory.h"

namespace explore {

// The colours of the 16 indexes in the window, as 0xFFRRGGBB: the screen palette
// (base::screen_palette) as a display shows it (base::ega_colour); the saved files use the
// bitmaps' colour table.
std::array<std::uint32_t, 16> window_colours();
// The colours the saved files give the 16 indexes (bitmap::file_colour_table), as 0xFFRRGGBB.
std::array<std::uint32_t, 16> file_colours();

// How the window shows the points: the saved files' colours, the screen palette, or a
// density look (points per pixel through a tone curve and a colour map, far strands fading)
// of the kept points, at half the resolution while the view moves and full once it stops.
enum class Look { exact, screen, density };
// "exact", "screen", "density"; nullopt for any other name.
std::optional<Look> look_named(const std::string& name);

struct ExplorerSettings {
  std::string selection;         // a case letter "A".."S" or a 31-character case code
  // The flow of `selection` when it was given by its coefficients (--flow): then the
  // selection is only its name.
  std::optional<flow::Flow> flow;
  int width = 1280, height = 800;  // the first picture size
  ViewAngles start{};            // the view Home goes back to
  // Where the trajectory of `selection` starts, when not where a run of it starts (a flow
  // the search found from another start); the cases switched to start as runs do.
  std::optional<flow::Point> start_point;
  int threads = 0;               // re-projection threads; 0: usable_processors()
  Look look = Look::screen;
  render::StepCounts steps{};       // fewer only for tests
  platform::FileSystem* files = nullptr;  // where saved views go; nullptr: nothing is saved
  std::string out_dir;           // their directory, made when missing before a save
  // The path of a saved view of `selection` at `angles`, with `extension` (".png" or
  // ".gif"); the app names its files. Without it nothing is saved.
  std::function<std::string(const std::string& selection, const ViewAngles& angles,
                            const std::string& extension)>
      save_path;
};

// A finished frame: 0xFFRRGGBB pixels, row 0 at the top, status line included.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
  ViewAngles angles;
  bool exact = false;           // drawn by render_view: the picture a saved PNG holds
  std::string status;           // the status line it shows
  bool reduced = false;         // a density frame drawn at half the resolution (the view moved)
  unsigned long generation = 0; // the ViewState generation it shows
};

// Something for the user: a file written, or an error (with the app's report of it).
struct Report {
  bool error = false;
  std::string text;       // e.g. the path written
  platform::Error failure{};  // when error
};

class Explorer {
 public:
  // Starts integrating the selection's case; frames follow once it is ready. The
  // selection must name a case (catalogue letter) or be a 31-character code.
  explicit Explorer(ExplorerSettings settings);
  ~Explorer();
  Explorer(const Explorer&) = delete;
  Explorer& operator=(const Explorer&) = delete;

  // Takes one event. Switching cases and saving are begun here and go on in the
  // background (saves one after another, in order); Action::print_code and Action::quit
  // are left to the app (returned).
  Action handle(const Input& input);

  // The newest finished frame, when it is newer than the one taken last; never waits.
  bool take_frame(Frame& out);
  // The same without a copy: calls `show` with the newest finished frame, when it is newer
  // than the one taken or shown last, and returns whether it did. The projection waits
  // to hand over its next frame until `show` returns (not for its own work).
  bool show_frame(const std::function<void(const Frame&)>& show);

  // Waits (for tests and the benchmark of the latency) until a frame of the current
  // view and case is finished, or `timeout_ms` passed; false on the timeout.
  bool wait_for_frame(int timeout_ms);
  // Waits until no integration, exact view or save is running.
  bool wait_until_idle(int timeout_ms);

  // The shown case: its selection ("A".."S" or a code) and 31-character code; the title
  // the window should have ("quadflow explore: case S").
  std::string selection() const;
  std::string code() const;  // empty for a flow given by coefficients that has none
  flow::CoefficientTable table() const;
  std::string title() const;
  // True while a case is being integrated (the first one, or a switch).
  bool loading() const;
  // The case being integrated ("A".."S" or a code) and how far it is, 0..1; nullopt
  // when none is.
  struct Loading {
    std::string selection;
    double fraction;
  };
  std::optional<Loading> loading_state() const;

  ViewAngles angles() const;
  // The picture size frames are projected at (the window's, after its resize events).
  int width() const;
  int height() const;
  // Reports since the last call, in order.
  std::vector<Report> take_reports();

 private:
  struct Case {
    std::string selection, code;
    flow::CoefficientTable table{};
    flow::Point start{};
    std::shared_ptr<const PointCloud> cloud;
  };

  void load(std::string selection, std::optional<flow::Point> start = std::nullopt);
  void render_loop();
  void save(bool gif);
  void report(Report r);
  std::string status_line(const ViewAngles& a) const;  // under mutex_
  Case case_of(const std::string& selection) const;

  ExplorerSettings settings_;
  const std::array<std::uint32_t, 16> colours_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;    // the render thread's
  std::condition_variable frames_;  // for wait_for_frame
  ViewState state_;
  Case shown_;                      // its cloud is empty until the first case is ready
  unsigned long case_generation_ = 0;
  std::string loading_selection_;   // empty when nothing is loading
  double loading_fraction_ = 0;
  unsigned long loading_generation_ = 0;  // bumps the status line while loading
  // The status line's rate: frames ended in the last second, and how long the last one took.
  int frames_last_second_ = 0;
  double last_frame_ms_ = -1;  // none drawn yet
  std::mutex frame_mutex_;  // ready_ and ready_new_; taken after mutex_ when both are
  Frame ready_;
  bool ready_new_ = false;
  unsigned long drawn_generation_ = 0, drawn_case_ = 0;
  bool drawn_any_ = false;
  std::vector<Report> reports_;
  // Saves run one after another, in the order asked: save k waits for saves_done_ == k.
  unsigned long saves_asked_ = 0, saves_done_ = 0;
  std::condition_variable save_turn_;
  int busy_ = 0;                    // background jobs running (loads, saves, exact views)
  bool stopping_ = false;

  std::atomic<unsigned long> load_ticket_{0};  // a newer load makes an older one stop
  // Background jobs; a finished one is joined when the next one starts.
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void start_job(std::function<void()> work);  // under mutex_
  std::vector<Job> jobs_;
  std::thread renderer_;
};

}  // namespace explore
