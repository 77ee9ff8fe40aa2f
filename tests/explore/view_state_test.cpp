// The explorer's state machine: a table of event sequences and the view, size, overlays
// and actions each leaves.
#include "explore/view_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using explore::Action;
using explore::Input;
using explore::Key;
using explore::ViewAngles;
using K = Input::Kind;

// Fields not set by these helpers keep the defaults of Input, so a row of the tables below spells
// out just what matters to its event.
Input key(Key k) { return Input{K::key, k}; }
Input typed(char c) {
  Input in{K::key, Key::character};
  in.character = c;
  return in;
}
Input button(K kind, int x, int y) {
  Input in{kind};
  in.button = 1;
  in.x = x;
  in.y = y;
  return in;
}
Input motion(int x, int y) {
  Input in{K::motion};
  in.x = x;
  in.y = y;
  return in;
}
Input wheel(double notches) {
  Input in{K::wheel};
  in.wheel = notches;
  return in;
}
Input tick(double seconds) {
  Input in{K::tick};
  in.seconds = seconds;
  return in;
}
// A resize carries the new width and height in x and y, the fields that hold the pointer position
// in button and motion events.
Input resize(int w, int h) {
  Input in{K::resize};
  in.x = w;
  in.y = h;
  return in;
}

// The expected numbers fix the step sizes: 5 degrees for an arrow, half a degree for a dragged
// pixel, 30 degrees for a second of auto-turn, a factor of 1.1 for a wheel notch and 1.25 for plus
// or minus. Dragging 20 right and 4 down gives yaw 0 - 10, wrapped to 350, and pitch 2.
TEST(ViewState, EventsGiveTheView) {
  // The long rows overshoot on purpose: 20 up arrows would reach 100 degrees, and 1.25 to the 40th
  // is in the thousands, so the limits must hold them at 90 and 50. The drag row with a tick keeps
  // auto_turn true although the yaw stands still: a drag suspends turning and does not switch it
  // off.
  static const struct {
    const char* name;
    std::vector<Input> events;
    ViewAngles expected;
    // Rows that stop after the view expect these defaults. That makes "home resets" also check
    // that home ends the auto-turn begun by the space before it.
    int width = 640, height = 400;
    bool auto_turn = false, help = false;
  } cases[] = {
      {"nothing", {}, {0, 0, 1}},
      {"right arrow", {key(Key::right)}, {5, 0, 1}},
      {"three right arrows: picture 1", {key(Key::right), key(Key::right), key(Key::right)}, {15, 0, 1}},
      {"left arrow wraps", {key(Key::left)}, {355, 0, 1}},
      {"up and down", {key(Key::up), key(Key::up), key(Key::down)}, {0, 5, 1}},
      {"pitch stops at 90", std::vector<Input>(20, key(Key::up)), {0, 90, 1}},
      {"pitch stops at -90", std::vector<Input>(20, key(Key::down)), {0, -90, 1}},
      {"drag right and down",
       {button(K::button_down, 100, 100), motion(110, 100), motion(120, 104), button(K::button_up, 120, 104)},
       {350, 2, 1}},
      {"motion without a button", {motion(10, 10), motion(200, 50)}, {0, 0, 1}},
      {"motion after the button is up",
       {button(K::button_down, 0, 0), button(K::button_up, 0, 0), motion(40, 0)}, {0, 0, 1}},
      {"wheel", {wheel(1), wheel(1)}, {0, 0, 1.1 * 1.1}},
      {"wheel back", {wheel(-1)}, {0, 0, 1 / 1.1}},
      {"plus and minus", {typed('+'), typed('+'), typed('-')}, {0, 0, 1.25 * 1.25 / 1.25}},
      {"zoom stops at 50", std::vector<Input>(40, typed('+')), {0, 0, 50}},
      {"zoom stops at 0.1", std::vector<Input>(40, typed('-')), {0, 0, 0.1}},
      {"home resets", {key(Key::right), key(Key::up), typed('+'), typed(' '), key(Key::home)}, {0, 0, 1}},
      {"space turns on ticks", {typed(' '), tick(0.5), tick(0.25)}, {22.5, 0, 1}, 640, 400, true},
      {"space twice stops", {typed(' '), tick(1), typed(' '), tick(1)}, {30, 0, 1}},
      {"ticks without auto-turn", {tick(3)}, {0, 0, 1}},
      {"no auto-turn while dragging", {typed(' '), button(K::button_down, 5, 5), tick(1)}, {0, 0, 1}, 640, 400, true},
      {"resize", {resize(1280, 800)}, {0, 0, 1}, 1280, 800},
      {"resize to nothing is ignored", {resize(0, 0)}, {0, 0, 1}},
      {"resize is clamped", {resize(4, 100000)}, {0, 0, 1}, 16, 16384},
      {"help by ?", {typed('?')}, {0, 0, 1}, 640, 400, false, true},
      {"help by F1, twice", {key(Key::f1), key(Key::f1)}, {0, 0, 1}},
      {"case keys keep the view", {key(Key::right), typed('B')}, {5, 0, 1}},
  };
  for (const auto& c : cases) {
    // A new state for each row, so that no view, held button or help flag carries over.
    explore::ViewState state(640, 400);
    for (const Input& in : c.events) state.handle(in);
    EXPECT_DOUBLE_EQ(state.angles().yaw, c.expected.yaw) << c.name;
    EXPECT_DOUBLE_EQ(state.angles().pitch, c.expected.pitch) << c.name;
    // The zoom is a running product of rounded factors. EXPECT_DOUBLE_EQ allows 4 units in the
    // last place, so the order of the multiplications need not match the expected expression
    // exactly.
    EXPECT_DOUBLE_EQ(state.angles().zoom, c.expected.zoom) << c.name;
    EXPECT_EQ(state.width(), c.width) << c.name;
    EXPECT_EQ(state.height(), c.height) << c.name;
    EXPECT_EQ(state.auto_turn(), c.auto_turn) << c.name;
    EXPECT_EQ(state.help_shown(), c.help) << c.name;
  }
}

// Case matters for letters: 'S' switches to a case while 's' saves a picture. 'T' is a capital
// that names no case, so it asks for nothing and leaves case_letter() empty. Character 27 is the
// ASCII escape and must quit just as the escape key does.
TEST(ViewState, KeysAskForActions) {
  static const struct {
    Input input;
    Action action;
    const char* letter;  // case_letter() afterwards
  } cases[] = {
      {typed('A'), Action::switch_case, "A"},
      {typed('S'), Action::switch_case, "S"},
      {typed('T'), Action::none, ""},
      {typed('s'), Action::save_png, ""},
      {typed('g'), Action::save_gif, ""},
      {typed('c'), Action::print_code, ""},
      {key(Key::escape), Action::quit, ""},
      {typed(27), Action::quit, ""},
      {Input{K::close}, Action::quit, ""},
      {Input{K::interrupt}, Action::quit, ""},
      {typed('x'), Action::none, ""},
      {key(Key::right), Action::none, ""},
  };
  for (const auto& c : cases) {
    explore::ViewState state(320, 200);
    // Used for failure messages alone; the close and interrupt rows share one label.
    const std::string row = c.input.kind == K::key ? std::string(1, c.input.character) : "close";
    EXPECT_EQ(state.handle(c.input), c.action) << row;
    EXPECT_EQ(state.case_letter(), c.letter) << row;
  }
}

TEST(ViewState, GenerationCountsChangesOfTheFrame) {
  explore::ViewState state(320, 200, ViewAngles{30, 10, 2});
  EXPECT_EQ(state.angles(), (ViewAngles{30, 10, 2}));
  const auto g0 = state.generation();
  // Three events that leave the picture as it is: a save request, a motion with no button held and
  // a resize to the present size. If one of them raised the generation, a caller that draws when
  // it changes would draw the same frame again.
  state.handle(typed('s'));
  state.handle(motion(3, 3));
  state.handle(resize(320, 200));
  EXPECT_EQ(state.generation(), g0) << "nothing that changes the frame";
  state.handle(key(Key::right));
  // Greater, not one more: the size of the step is left open.
  EXPECT_GT(state.generation(), g0);
  const auto g1 = state.generation();
  state.handle(resize(400, 300));
  EXPECT_GT(state.generation(), g1);
  // The state was built with {30, 10, 2}, so home has to return there and not to {0, 0, 1}.
  state.handle(key(Key::home));
  EXPECT_EQ(state.angles(), (ViewAngles{30, 10, 2})) << "home is the starting view";
}

// The result lies from 0 up to but not including 360: 360 gives 0, 725 - 720 gives 5 and -5 + 360
// gives 355. The inputs are multiples of a quarter, which doubles hold exactly, so plain equality
// works here.
TEST(NormalYaw, BringsTurnsIntoOneCircle) {
  static const struct { double in, out; } cases[] = {
      {0, 0}, {359.5, 359.5}, {360, 0}, {-5, 355}, {725, 5}, {-720, 0}, {15.25, 15.25}};
  for (const auto& c : cases) EXPECT_EQ(explore::normal_yaw(c.in), c.out) << c.in;
}

}  // namespace
