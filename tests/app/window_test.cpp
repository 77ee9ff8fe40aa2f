// The program in a real window on a virtual X display: what the window shows, the keys
// typed into it, and the ways it ends. Each test starts its own Xvfb; the tests that need
// one are skipped when Xvfb is not installed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/colour.h"
#include "platform/screen.h"
#include "app/case_selection.h"
#include "flow/case_catalogue.h"
#include "app/run_driver.h"
#include "support/components.h"
#include "support/program.h"
#include "support/virtual_display.h"

// Last: Xlib's macros (Status, None, True, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using test_support::shell;
using test_support::VirtualDisplay;

// Generous limits: the sanitizer build runs the program many times slower.
constexpr int run_timeout_s = 900;
constexpr int window_timeout_s = 120;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The program started in `dir`, standard output and error kept in files there.
class Program {
 public:
  // `display`: the DISPLAY to give it, or nullopt for none.
  Program(const fs::path& dir, const std::vector<std::string>& args,
          std::optional<std::string> display, const std::string& input = "")
      : dir_(dir) {
    write_file(dir / "stdin.txt", input);
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = ::open("stdin.txt", O_RDONLY);
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("WAYLAND_DISPLAY");
    if (display) {
      ::setenv("DISPLAY", display->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    std::vector<char*> argv{const_cast<char*>(QUADFLOW_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(QUADFLOW_BINARY, argv.data());
    ::_exit(127);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 when it did not end in time (it is then killed).
  int wait(int timeout_s = run_timeout_s) {
    const auto deadline = clock_type::now() + std::chrono::seconds(timeout_s);
    while (!status_) {
      int raw = 0;
      const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (clock_type::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status_ = -1;
      } else {
        pause_ms(20);
      }
    }
    return *status_;
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  bool running() {
    if (status_) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  std::string out() const { return test_support::file_text(dir_ / "stdout.txt"); }
  std::string err() const { return test_support::file_text(dir_ / "stderr.txt"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A window's content as colour indexes, mapped back through the program's palette; -1
// where a colour is none of the 16.
struct Shot {
  int width = 0, height = 0;
  std::vector<int> index;
  int at(int x, int y) const { return index[static_cast<std::size_t>(y) * width + x]; }
};

std::array<base::Rgb, 16> program_colours() {
  const auto registers = base::read_palette_data(base::palette_data);
  std::array<base::Rgb, 16> colours{};
  for (int i = 0; i < 16; ++i) colours[i] = base::ega_colour(registers[i]);
  return colours;
}

std::optional<Shot> screenshot(const std::string& window, const fs::path& dir) {
  const std::string info = shell("xwininfo -id " + window + " 2>/dev/null");
  Shot shot;
  if (std::sscanf(info.c_str() + info.find("Width:"), "Width: %d", &shot.width) != 1 ||
      std::sscanf(info.c_str() + info.find("Height:"), "Height: %d", &shot.height) != 1) {
    return std::nullopt;
  }
  const fs::path file = dir / "shot.rgb";
  shell("import -window " + window + " -depth 8 rgb:" + file.string() + " 2>/dev/null");
  const std::string rgb = test_support::file_text(file);
  if (rgb.size() != static_cast<std::size_t>(shot.width) * shot.height * 3) return std::nullopt;
  const auto colours = program_colours();
  shot.index.resize(static_cast<std::size_t>(shot.width) * shot.height);
  for (std::size_t i = 0; i < shot.index.size(); ++i) {
    const base::Rgb c{static_cast<std::uint8_t>(rgb[3 * i]),
                          static_cast<std::uint8_t>(rgb[3 * i + 1]),
                          static_cast<std::uint8_t>(rgb[3 * i + 2])};
    shot.index[i] = -1;
    for (int k = 0; k < 16; ++k) {
      if (colours[k] == c) shot.index[i] = k;
    }
  }
  return shot;
}

// How a shot differs from the screen it should show at (left, top), scaled by `zoom`,
// with every pixel around it in the border colour (index 0): "" when not at all. The
// screen is `w` pixels wide.
std::string compare(const Shot& shot, const std::vector<std::uint8_t>& screen, int zoom, int left,
                    int top, int w = platform::Screen::default_width) {
  const int h = static_cast<int>(screen.size()) / w;
  long wrong = 0;
  std::string first;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const int sx = (x - left) / zoom, sy = (y - top) / zoom;
      const bool inside = x >= left && y >= top && sx < w && sy < h;
      const int want = inside ? screen[static_cast<std::size_t>(sy) * w + sx] : 0;
      if (shot.at(x, y) == want) continue;
      if (wrong++ == 0) {
        first = "first at window (" + std::to_string(x) + ", " + std::to_string(y) + "): shows " +
                std::to_string(shot.at(x, y)) + ", should be " + std::to_string(want);
      }
    }
  }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, " + first;
}

// Takes shots until one shows the screen, or the time is up; the last difference.
std::string wait_for_picture(const std::string& window, const fs::path& dir,
                             const std::vector<std::uint8_t>& screen, int zoom, int left, int top,
                             int screen_width = platform::Screen::default_width) {
  std::string difference = "no screenshot could be taken";
  const auto deadline = clock_type::now() + std::chrono::seconds(30);
  while (clock_type::now() < deadline) {
    if (auto shot = screenshot(window, dir)) {
      difference = compare(*shot, screen, zoom, left, top, screen_width);
      if (difference.empty()) return "";
    }
    pause_ms(100);
  }
  return difference;
}

// The colour indexes of a 320 x 200, 4-bit bitmap file, row 0 at the top.
std::vector<std::uint8_t> bitmap_indexes(const fs::path& path) {
  const std::string b = test_support::file_text(path);
  const auto u32 = [&b](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  const int w = 320, h = 200, stride = 160;
  if (b.size() < 54 || u32(18) != 320u || u32(22) != 200u) return {};
  const std::size_t offset = u32(10);
  if (b.size() < offset + static_cast<std::size_t>(stride) * h) return {};
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const std::size_t row = offset + static_cast<std::size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      const auto byte = static_cast<unsigned char>(b[row + x / 2]);
      indexes[static_cast<std::size_t>(y) * w + x] = x % 2 == 0 ? byte >> 4 : byte & 15;
    }
  }
  return indexes;
}

// Asks the window to close, as a window manager does when its close button is pressed.
bool send_close(const std::string& display, const std::string& window) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const ::Window w = std::stoul(window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &event);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUADFLOW_SKIP_WITHOUT("Xvfb", "xdotool", "xwininfo", "import");
    const std::string problem = display_.start();
    ASSERT_EQ(problem, "");
    ::setenv("DISPLAY", display_.name().c_str(), 1);  // for the tools
    char pattern[] = "/tmp/quadflow-window-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(pictures());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path pictures() const { return dir_ / "pictures"; }
  std::vector<std::string> picture_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pictures())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<Program> start(std::vector<std::string> args) {
    // Silent: these tests are about the window, and the machine may have no audio device.
    args.insert(args.begin(), {"--silent", "--out", pictures().string()});
    return std::make_unique<Program>(dir_, args, display_.name());
  }

  // The id of the visible window whose title matches the pattern, "" when none came.
  // The first visible window whose title matches, looked for every 20 ms; "" after
  // timeout_s, or as soon as `program` (when given) has ended without one: a run that
  // failed or ended before its window was seen must not hold the test for the whole limit.
  std::string window(const std::string& title_pattern, int timeout_s = window_timeout_s,
                     Program* program = nullptr) {
    const auto deadline = clock_type::now() + std::chrono::seconds(timeout_s);
    for (;;) {
      const std::string id = shell("xdotool search --onlyvisible --name '" + title_pattern +
                                   "' 2>/dev/null | head -n 1");
      if (!id.empty() || clock_type::now() > deadline) return id;
      if (program != nullptr && !program->running()) return "";
      pause_ms(20);
    }
  }

  // Waits until the window's title is `title`, asking every 10 ms (a search by title waits
  // half a second between looks, longer than a run lasts). False after timeout_ms.
  bool wait_for_title(const std::string& window, const std::string& title, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      if (shell("xdotool getwindowname " + window + " 2>/dev/null") == title) return true;
      pause_ms(10);
    }
    return false;
  }

  // Focuses the window and types the keys (xdotool key names).
  void type(const std::string& window, const std::string& keys) {
    shell("timeout 20 xdotool windowfocus --sync " + window + " 2>/dev/null");
    shell("xdotool key --delay 40 " + keys);
  }

  VirtualDisplay display_;
  fs::path dir_;
};

TEST_F(WindowTest, AfterTheRunTheHeldWindowShowsTheLastPictureWithItsCountAndDone) {
  auto program = start({"--window", "--hold", "--zoom", "1", "A"});
  const std::string w = window("^quadflow - case A - Done", run_timeout_s);
  ASSERT_NE(w, "") << program->err();

  const auto last = bitmap_indexes(pictures() / "CaseA23.bmp");
  ASSERT_EQ(last.size(), 320u * 200u);
  // The screen: the last picture, its count " 24 " on row 1 and "Done" on row 2.
  platform::Screen expected;
  expected.show_image(last);
  expected.print_text(" 24 ");
  expected.new_line();
  expected.print_text("Done");
  EXPECT_EQ(wait_for_picture(w, dir_, expected.pixels(), 1, 0, 0), "");

  EXPECT_TRUE(program->running()) << "the window is held until a key";
  type(w, "space");
  EXPECT_EQ(program->wait(), 0);
  EXPECT_EQ(picture_files().size(), 24u);
  EXPECT_NE(program->out().find(" 24 \nDone"), std::string::npos) << program->out();
}

TEST_F(WindowTest, PromptIsScaledByTheZoomAndLetterboxedWhenResized) {
  auto program = start({"--window", "--zoom", "2"});
  const std::string w = window("^quadflow$");
  ASSERT_NE(w, "") << program->err();
  platform::Screen expected;
  expected.print_text(std::string(app::case_prompt));
  EXPECT_EQ(wait_for_picture(w, dir_, expected.pixels(), 2, 0, 0), "") << "zoom 2";

  // 800 x 300 holds the screen once (a whole factor), centred, the rest in the border
  // colour.
  shell("xdotool windowsize " + w + " 800 300");
  EXPECT_EQ(wait_for_picture(w, dir_, expected.pixels(), 1, 240, 50), "") << "resized";

  send_close(display_.name(), w);
  EXPECT_EQ(program->wait(), 0);
  EXPECT_EQ(program->err(), "");
}

TEST_F(WindowTest, ALargerScreenIsShownAtTheSizeOfTheSmallOneTimesTheZoom) {
  const std::string prompt(app::case_prompt);
  {
    // Scale 2 at zoom 2: a 640 x 400 window, one window pixel for each screen pixel, and
    // the text in cells of 8 x 8 screen pixels as at scale 1.
    auto program = start({"--window", "--scale", "2", "--zoom", "2"});
    const std::string w = window("^quadflow$");
    ASSERT_NE(w, "") << program->err();
    platform::Screen expected(640, 400);
    expected.print_text(prompt);
    EXPECT_EQ(wait_for_picture(w, dir_, expected.pixels(), 1, 0, 0, 640), "") << "scale 2, zoom 2";
    send_close(display_.name(), w);
    EXPECT_EQ(program->wait(), 0);
  }
  {
    // Scale 4 at zoom 1: the 1280 x 800 screen in a 320 x 200 window. The prompt, 240 x 8
    // screen pixels, shrinks to the top left 60 x 2; everything else is background.
    auto program = start({"--window", "--scale", "4", "--zoom", "1"});
    const std::string w = window("^quadflow$");
    ASSERT_NE(w, "") << program->err();
    // Until the first picture is presented the window may hold anything (lit pixels at
    // the top left too), so the screenshots are taken until one shows the whole picture.
    std::optional<Shot> shot;
    bool shows_text = false;
    long elsewhere = 0;
    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    do {
      shot = screenshot(w, dir_);
      shows_text = false;
      elsewhere = 0;
      for (int y = 0; shot && y < 2 && !shows_text; ++y) {
        for (int x = 0; x < 60 && !shows_text; ++x) shows_text = shot->at(x, y) != 0;
      }
      for (int y = 0; shot && y < shot->height; ++y) {
        for (int x = 0; x < shot->width; ++x) elsewhere += (x >= 61 || y >= 3) && shot->at(x, y) != 0;
      }
      if (!shows_text || elsewhere != 0) pause_ms(100);
    } while ((!shows_text || elsewhere != 0) && clock_type::now() < deadline);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 320);
    EXPECT_EQ(shot->height, 200);
    EXPECT_TRUE(shows_text) << "the prompt is not shown shrunk at the top left";
    EXPECT_EQ(elsewhere, 0) << "pixels away from the prompt that are not background";
    send_close(display_.name(), w);
    EXPECT_EQ(program->wait(), 0);
  }
}

TEST_F(WindowTest, KeysTypedAtThePromptChooseTheCase) {
  const std::string prompt = std::string(app::case_prompt) + "\n";
  const struct {
    const char* name;
    std::string keys;  // xdotool key names
    std::string letter;
    int prompts;
  } rows[] = {
      {"a wrong key, then b", "t b", "B", 2},
      {"Enter and an arrow are wrong keys", "Return Up s", "S", 3},
      {"capital letter", "shift+c", "C", 1},
  };
  for (const auto& row : rows) {
    auto program = start({"--window", "--zoom", "1"});
    const std::string w = window("^quadflow$");
    ASSERT_NE(w, "") << "row " << row.name << ": " << program->err();
    type(w, row.keys);
    EXPECT_TRUE(wait_for_title(w, "quadflow - case " + row.letter)) << "row " << row.name;
    type(w, "Escape");  // ends the run
    EXPECT_EQ(program->wait(), 0) << "row " << row.name;
    EXPECT_EQ(program->out(), repeated(prompt, row.prompts)) << "row " << row.name;
    EXPECT_EQ(program->err(), "") << "row " << row.name;
    EXPECT_TRUE(picture_files().empty()) << "row " << row.name;
  }
}

TEST_F(WindowTest, EscDuringTheRunEndsItAndLeavesTheFilesThereIntact) {
  write_file(pictures() / "CaseA00.bmp", "picture 0 of an earlier run");
  write_file(pictures() / "CaseA05.bmp", "picture 5 of an earlier run");
  // A run takes well under a second, too short to find its window by its title and then
  // press a key. So the run is chosen at the prompt, and ESC follows the letter 40 ms later:
  // far sooner than a run ends, and an ESC that comes before the run has begun waits behind
  // the letter and ends the run at its first poll.
  auto program = start({"--window"});
  const std::string w = window("^quadflow$");
  ASSERT_NE(w, "") << program->err();
  type(w, "a Escape");
  EXPECT_EQ(program->wait(), 0);
  EXPECT_EQ(program->out().find("Done"), std::string::npos) << program->out();
  EXPECT_EQ(picture_files(), (std::vector<std::string>{"CaseA00.bmp", "CaseA05.bmp"}));
  EXPECT_EQ(test_support::file_text(pictures() / "CaseA00.bmp"), "picture 0 of an earlier run");
  EXPECT_EQ(test_support::file_text(pictures() / "CaseA05.bmp"), "picture 5 of an earlier run");
}

TEST_F(WindowTest, ClosingTheWindowOrCtrlCEndsTheProgram) {
  const struct {
    const char* name;
    std::string selection;
    std::string action;  // "close", or xdotool key names
    int status;
  } rows[] = {
      {"window closed during the run", "a", "close", 0},
      {"window closed at the prompt", "", "close", 0},
      {"ctrl+c during the run", "a", "ctrl+c", 130},
      {"ctrl+break during the run", "a", "ctrl+Pause", 130},
      {"ctrl+c at the prompt", "", "ctrl+c", 130},
  };
  for (const auto& row : rows) {
    // As for ESC above: the run is chosen at the prompt, and the window is closed or the
    // keys typed right after the letter, far sooner than a run ends.
    auto program = start({"--window"});
    const std::string w = window("^quadflow$");
    ASSERT_NE(w, "") << "row " << row.name << ": " << program->err();
    if (!row.selection.empty()) type(w, row.selection);
    if (row.action == "close") {
      EXPECT_TRUE(send_close(display_.name(), w)) << "row " << row.name;
    } else {
      type(w, row.action);
    }
    EXPECT_EQ(program->wait(), row.status) << "row " << row.name;
    EXPECT_EQ(program->err(), "") << "row " << row.name;
    EXPECT_EQ(program->out().find("Done"), std::string::npos) << "row " << row.name;
    EXPECT_TRUE(picture_files().empty()) << "row " << row.name;
  }
}

// A zoom too large for the display (here 1280 x 1024) starts the window at the largest
// whole zoom that fits, and says so in one line; one that fits is taken as it is.
TEST_F(WindowTest, AZoomTooLargeForTheDisplayStartsAtTheLargestThatFits) {
  const struct {
    const char* zoom;
    const char* size;  // of the window, as xwininfo gives it
    std::string err;
  } rows[] = {
      {"8", "1280x800", "quadflow: --zoom 8 does not fit the display; the window starts at zoom 4\n"},
      {"4", "1280x800", ""},
      {"3", "960x600", ""},
  };
  for (const auto& row : rows) {
    auto program = start({"--window", "--zoom", row.zoom});
    const std::string w = window("^quadflow$");
    ASSERT_NE(w, "") << "zoom " << row.zoom << ": " << program->err();
    const std::string info = shell("xwininfo -id " + w);
    const std::string size = shell("xwininfo -id " + w + " | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w \"x\" h}'");
    EXPECT_EQ(size, row.size) << "zoom " << row.zoom << ": " << info;
    send_close(display_.name(), w);
    EXPECT_EQ(program->wait(), 0) << "zoom " << row.zoom;
    EXPECT_EQ(program->err(), row.err) << "zoom " << row.zoom;
  }
}

// With sound (SDL's disk audio driver, which plays in real time), ESC or closing the
// window hides it at once, while the queued tones still play out; Ctrl+C in the window
// ends the program as Ctrl+C in the terminal does, the sound stopped at once.
TEST_F(WindowTest, TheWindowGoesAtOnceWhileTheSoundPlaysOutAndCtrlCStopsTheSound) {
  const struct {
    const char* name;
    std::string action;  // "close", or xdotool key names
    int status;
  } rows[] = {
      {"ESC", "Escape", 0},
      {"window closed", "close", 0},
      {"ctrl+c", "ctrl+c", 130},
  };
  for (const auto& row : rows) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", (dir_ / "live.raw").c_str(), 1);
    auto program = std::make_unique<Program>(
        dir_, std::vector<std::string>{"--window", "--out", pictures().string(), "A"}, display_.name());
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    const std::string w = window("^quadflow - case A$", run_timeout_s, program.get());
    ASSERT_NE(w, "") << "row " << row.name << ": " << program->err();
    // Once picture 3 is saved, the Morse of the counts so far (seconds of it) is queued.
    for (int waited = 0; waited < 600000 && !fs::exists(pictures() / "CaseA03.bmp"); waited += 10) pause_ms(10);
    ASSERT_TRUE(fs::exists(pictures() / "CaseA03.bmp")) << "row " << row.name;
    if (row.action == "close") {
      EXPECT_TRUE(send_close(display_.name(), w)) << "row " << row.name;
    } else {
      type(w, row.action);
    }
    const auto acted = clock_type::now();
    bool hidden_while_running = false;
    while (program->running()) {
      if (shell("xwininfo -id " + w + " 2>/dev/null").find("IsViewable") == std::string::npos) {
        hidden_while_running = program->running();
        break;
      }
      pause_ms(10);
    }
    if (row.status == 0) {
      // The sound of the pictures saved so far still plays (seconds of it), with the
      // window already gone.
      EXPECT_TRUE(hidden_while_running) << "row " << row.name << ": the window stayed while the sound played";
    }
    EXPECT_EQ(program->wait(), row.status) << "row " << row.name;
    const double ended_after = std::chrono::duration<double>(clock_type::now() - acted).count();
    if (row.status == 130) {
      // The tones queued (the Morse of the counts, seconds of them) were dropped: the end
      // came far sooner than they would have played.
      EXPECT_LT(ended_after, 2.5) << "row " << row.name;
    }
    EXPECT_EQ(program->out().find("Done"), std::string::npos) << "row " << row.name;
    for (const auto& name : picture_files()) fs::remove(pictures() / name);
  }
}

TEST_F(WindowTest, ASignalEndsTheProgramAtOnceAndLetsAHeldWindowGo) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string title;  // the window to wait for
    int sig;
    std::size_t pictures;
  } rows[] = {
      // The run waits for a reader of its animation (a FIFO) that never comes: it lasts
      // until the signal, which ends the wait.
      {"SIGTERM during the run", {"--window", "--gif=" + (dir_ / "unread.pipe").string(), "S"},
       "^quadflow - case S$", SIGTERM, 0},
      {"SIGINT at the prompt", {"--window"}, "^quadflow$", SIGINT, 0},
      {"SIGHUP while held after the last picture", {"--window", "--hold", "--zoom", "1", "A"},
       "^quadflow - case A - Done", SIGHUP, 24},
  };
  ASSERT_EQ(::mkfifo((dir_ / "unread.pipe").c_str(), 0600), 0);
  for (const auto& row : rows) {
    auto program = start(row.args);
    // Not looked for once the program has ended (a window missed under load held the
    // test for 15 minutes).
    const std::string w = window(row.title, run_timeout_s, program.get());
    ASSERT_NE(w, "") << "row " << row.name << ": " << program->err();
    const auto signalled = clock_type::now();
    program->signal(row.sig);
    // Acted on by the program, which hides the window at once, and not by the handler's
    // last resort two seconds later (which would leave it up until the process ends).
    while (shell("xwininfo -id " + w + " 2>/dev/null").find("IsViewable") != std::string::npos &&
           clock_type::now() - signalled < std::chrono::seconds(5)) {
      pause_ms(10);
    }
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - signalled).count(), 1.5)
        << "row " << row.name << ": the window stayed up";
    EXPECT_EQ(program->wait(), 128 + row.sig) << "row " << row.name;
    EXPECT_EQ(program->err(), "") << "row " << row.name;
    EXPECT_EQ(picture_files().size(), row.pictures) << "row " << row.name;
    for (const auto& name : picture_files()) fs::remove(pictures() / name);
  }
}

// ---- Without a display ----

class NoDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quadflow-nodisplay-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A display that no X server of this machine serves: no socket, no lock file.
std::string absent_display() {
  for (int n = 4093; n > 1000; --n) {
    const std::string number = std::to_string(n);
    if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) {
      return ":" + number;
    }
  }
  return ":4093";
}

TEST_F(NoDisplayTest, WindowOptionFailsWithOneLineWhenNoWindowCanBeOpened) {
  for (const std::optional<std::string>& display :
       {std::optional<std::string>{}, std::optional<std::string>{absent_display()}}) {
    const std::string row = display ? "display " + *display : "no DISPLAY";
    Program program(dir_, {"--window", "--silent", "--out", "pictures", "S"}, display);
    EXPECT_EQ(program.wait(), 1) << row;
    const std::string err = program.err();
    EXPECT_EQ(err.rfind("quadflow: cannot open a window: ", 0), 0u) << row << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << row << ": " << err;
    EXPECT_EQ(err.back(), '\n') << row;
    EXPECT_EQ(program.out(), "") << row;
    EXPECT_FALSE(fs::exists(dir_ / "pictures")) << row;
  }
}

// A display name with control bytes is echoed in the message escaped, never raw.
TEST_F(NoDisplayTest, ADisplayNameIsEchoedWithItsControlBytesEscaped) {
  Program program(dir_, {"--window", "--silent", "--out", "pictures", "S"},
                  std::string("\x1b]2;x\a\x1b[2J") + absent_display());
  EXPECT_EQ(program.wait(), 1);
  const std::string err = program.err();
  EXPECT_EQ(err.rfind("quadflow: cannot open a window: ", 0), 0u) << err;
  EXPECT_NE(err.find("\\x1b]2;x\\x07\\x1b[2J:"), std::string::npos) << err;
  EXPECT_EQ(std::count_if(err.begin(), err.end(), [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }), 0)
      << err;
  EXPECT_FALSE(fs::exists(dir_ / "pictures"));
}

// The program loads SDL only for a window or the sound, so without a usable SDL library a
// run still starts: --window fails with one line, and an automatic run falls back to the
// screen in memory and to silence, saying so in one line.
TEST_F(NoDisplayTest, WithoutTheSdlLibraryOnlyTheWindowAndTheSoundAreMissed) {
  const fs::path libraries = dir_ / "libraries";
  fs::create_directories(libraries);
  write_file(libraries / "libSDL2-2.0.so.0", "not a library");
  ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
  {
    Program program(dir_, {"--window", "--silent", "--out", "pictures", "S"}, absent_display());
    EXPECT_EQ(program.wait(), 1);
    const std::string err = program.err();
    EXPECT_EQ(err.rfind("quadflow: cannot open a window: cannot load libSDL2-2.0.so.0", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  {
    // ESC from standard input ends the run at its first key poll.
    Program program(dir_, {"--out", "pictures", "S"}, absent_display(), "\x1b");
    EXPECT_EQ(program.wait(), 0);
    const std::string err = program.err();
    EXPECT_EQ(err.rfind("quadflow: no audio device (cannot load libSDL2-2.0.so.0", 0), 0u) << err;
    EXPECT_NE(err.find("; the run is silent\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  ::unsetenv("LD_LIBRARY_PATH");
}

TEST_F(NoDisplayTest, WithoutADisplayTheScreenStaysInMemorySilently) {
  for (const std::optional<std::string>& display :
       {std::optional<std::string>{}, std::optional<std::string>{absent_display()}}) {
    const std::string row = display ? "display " + *display : "no DISPLAY";
    // ESC from standard input ends the run at its first key poll.
    Program program(dir_, {"--silent", "--out", "pictures", "S"}, display, "\x1b");
    EXPECT_EQ(program.wait(), 0) << row;
    EXPECT_EQ(program.err(), "") << row;
    EXPECT_TRUE(fs::is_empty(dir_ / "pictures")) << row;
  }
}

}  // namespace
