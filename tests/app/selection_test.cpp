// Case selection: from the command tail, or by one key at the prompt, with the beep of a
// wrong answer, on an in-memory machine fed by a scripted keyboard.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/case_selection.h"
#include "flow/case_catalogue.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "support/test_support.h"

namespace app {
namespace {

using test_support::all_background;
using test_support::RecordingSpeaker;
using test_support::row_text;

const std::string prompt = "Choose case to analyze (A-S): ";
const std::string prompt_on_screen = "Choose case to analyze (A-S):";  // trailing blank trimmed
const std::string esc = "\x1b";

// A keyboard that lets the test look at the machine each time a key is asked for.
class WatchedKeyboard final : public platform::Keyboard {
 public:
  // on_poll is kept as a reference because start() builds the keyboard first and sets the hook
  // afterwards; a copy would stay empty. The function must therefore outlive the keyboard.
  WatchedKeyboard(std::unique_ptr<platform::Keyboard> inner, std::function<void()>& on_poll,
                  bool interactive)
      : inner_(std::move(inner)), on_poll_(on_poll), interactive_(interactive) {}
  std::string poll_key() override {
    // The hook runs before the key is taken, so it sees the machine as it stood while the key was
    // awaited. An empty hook is skipped, since calling an empty std::function throws.
    if (on_poll_) on_poll_();
    return inner_->poll_key();
  }
  void wait_for_key(int ms) override { inner_->wait_for_key(ms); }
  bool at_end() override { return inner_->at_end(); }
  // The answer comes from the test and not from the inner keyboard, so the same script can count
  // as typed or as piped.
  bool interactive() override { return interactive_; }

 private:
  std::unique_ptr<platform::Keyboard> inner_;
  std::function<void()>& on_poll_;
  bool interactive_;
};

// What the screen and the console showed at one moment.
struct Seen {
  // All console text since start(), not just what came after the previous snapshot.
  std::string console;
  std::string top_row;
  bool blank_screen;
};

// Each test calls start() with a key script, then select(), and compares the result with the
// snapshots taken by the keyboard and speaker hooks on the way. The table-driven tests call
// start() once per row, so nothing recorded for one row reaches the next.
class Selection : public ::testing::Test {
 protected:
  // A fresh machine whose keyboard gives these keys; forgets everything seen before.
  // `interactive`: the keys count as typed by a person (a terminal, a window).
  void start(std::vector<std::string> keys, bool interactive = false) {
    // The machine goes before the console is closed, because it was given that FILE pointer. The
    // destructor keeps the same order.
    machine_.reset();
    if (console_) std::fclose(console_);
    at_poll.clear();
    at_beep.clear();
    speaker_events_.clear();
    console_ = std::tmpfile();
    ASSERT_TRUE(console_);
    machine_ = std::make_unique<platform::Machine>(
        std::make_unique<WatchedKeyboard>(platform::make_scripted_keyboard(std::move(keys)), on_poll_,
                                          interactive),
        std::make_unique<RecordingSpeaker>(&speaker_events_, [this] { at_beep.push_back(seen()); }),
        std::make_unique<platform::MemoryFileSystem>(), console_);
    // The hook calls seen(), which reads the screen through machine_, so it may fire only after
    // the assignment above.
    on_poll_ = [this] { at_poll.push_back(seen()); };
  }
  ~Selection() override {
    machine_.reset();
    if (console_) std::fclose(console_);
  }

  platform::Status select(std::string& selection, std::string& code) {
    // An empty Status means success. `selection` goes in as the command tail and comes out as the
    // chosen letter or code.
    return select_case(*machine_, selection, code);
  }

  // Reads the whole temporary file back without disturbing later output: the flush brings buffered
  // text into the file, and the hooks can call this in the middle of a selection.
  std::string console() {
    std::fflush(console_);
    std::rewind(console_);
    std::string text;
    // c is an int so that a byte 0xff stays distinct from EOF.
    for (int c; (c = std::fgetc(console_)) != EOF;) text.push_back(static_cast<char>(c));
    // Back to the end, so that the next print appends. C also requires a repositioning between a
    // read and a write on the same stream.
    std::fseek(console_, 0, SEEK_END);
    return text;
  }
  Seen seen() {
    return Seen{console(), row_text(machine_->screen(), 1), all_background(machine_->screen())};
  }
  platform::Screen& screen() { return machine_->screen(); }
  platform::Keyboard& keyboard() { return machine_->keyboard(); }
  void machine_print(const std::string& text) { machine_->print_text(text); }
  int beeps() const { return test_support::count_beeps(speaker_events_); }

  // One snapshot per key poll and one per beep, in order; their sizes therefore count the polls
  // and the beeps.
  std::vector<Seen> at_poll, at_beep;

 private:
  std::FILE* console_ = nullptr;
  std::function<void()> on_poll_;
  std::vector<RecordingSpeaker::Event> speaker_events_;
  std::unique_ptr<platform::Machine> machine_;
};

TEST_F(Selection, EmptyTailShowsThePromptAndTheKeyChoosesTheCase) {
  start({"s"});
  std::string selection, code;
  ASSERT_EQ(select(selection, code), std::nullopt);
  EXPECT_EQ(selection, "S");
  EXPECT_EQ(code, flow::catalogue_code("S"));
  EXPECT_EQ(beeps(), 0);
  // While the key was awaited the prompt stood at the top left; then the screen was cleared.
  ASSERT_EQ(at_poll.size(), 1u);
  // The screen row has lost the prompt's trailing blank, while the console text on the next line
  // still has it.
  EXPECT_EQ(at_poll[0].top_row, prompt_on_screen);
  EXPECT_EQ(at_poll[0].console, prompt);
  EXPECT_TRUE(all_background(screen()));
  EXPECT_EQ(console(), prompt + "\n");
}

TEST_F(Selection, PollsWithoutAKeyKeepWaiting) {
  // An empty string from the keyboard means no key yet. It is neither a wrong answer nor the end
  // of input, so three empty polls and "k" make four polls and no second prompt.
  start({"", "", "", "k"});
  std::string selection, code;
  ASSERT_EQ(select(selection, code), std::nullopt);
  EXPECT_EQ(selection, "K");
  EXPECT_EQ(code, flow::catalogue_code("K"));
  EXPECT_EQ(at_poll.size(), 4u);
  EXPECT_EQ(console(), prompt + "\n");  // the prompt was shown once
}

TEST_F(Selection, ACaseOnTheCommandLineIsChosenAtOnceAndTheScreenLeftAlone) {
  // "x" would be a wrong answer if it were read, so an unwanted prompt would show up as a poll and
  // a beep.
  start({"x"});
  // The pixel and the printed text are marks that a cleared screen would lose; both are looked for
  // after the selection.
  screen().set(100, 100, 7);
  machine_print("before");
  std::string selection = "c", code;
  ASSERT_EQ(select(selection, code), std::nullopt);
  EXPECT_EQ(selection, "C");
  EXPECT_EQ(code, flow::catalogue_code("C"));
  EXPECT_TRUE(at_poll.empty());
  EXPECT_EQ(beeps(), 0);
  EXPECT_EQ(screen().at(100, 100), 7);
  EXPECT_EQ(row_text(screen(), 1), "before");
  EXPECT_EQ(console(), "before");
}

TEST_F(Selection, EveryCatalogueLetterInEitherCaseSelectsItsRow) {
  for (const auto& entry : flow::case_catalogue) {
    for (bool lower : {false, true}) {
      // With no keys scripted, a letter that wrongly led to the prompt would run into the end of
      // input and fail the assertion below.
      start({});
      std::string selection = entry.letter, code;
      // Shifts the capital to its small letter, for example 'C' - 'A' + 'a' = 'c'. The expected
      // selection stays the capital.
      if (lower) selection[0] = static_cast<char>(selection[0] - 'A' + 'a');
      ASSERT_EQ(select(selection, code), std::nullopt) << entry.letter;
      EXPECT_EQ(selection, entry.letter);
      EXPECT_EQ(code, entry.code);
    }
  }
}

TEST_F(Selection, ALetterAfterSBeepsThenPrompts) {
  start({"A"});
  std::string selection = "T", code;
  ASSERT_EQ(select(selection, code), std::nullopt);
  EXPECT_EQ(selection, "A");
  EXPECT_EQ(code, flow::catalogue_code("A"));
  ASSERT_EQ(beeps(), 1);
  ASSERT_EQ(at_beep.size(), 1u);
  EXPECT_EQ(at_beep[0].console, "");  // the beep comes before the prompt
  ASSERT_EQ(at_poll.size(), 1u);
  EXPECT_EQ(at_poll[0].top_row, prompt_on_screen);
  EXPECT_EQ(console(), prompt + "\n");
}

// ESC at the prompt ends the choice (the program then ends as on ESC during a run): no
// beep, no second prompt, and no key after it taken.
TEST_F(Selection, EscAtThePromptEndsTheChoice) {
  start({esc, "b"});
  std::string selection, code;
  const auto result = select(selection, code);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->number, escape_at_prompt);
  EXPECT_EQ(code, "");
  EXPECT_EQ(beeps(), 0);
  EXPECT_EQ(console(), prompt + "\n");
  // "b" is still the next key, so ESC consumed nothing beyond itself.
  EXPECT_EQ(keyboard().poll_key(), "b");
}

TEST_F(Selection, AnyOtherKeyAtThePromptIsAWrongAnswer) {
  // "@", "[", "`" and "{" are the direct neighbours of A-Z and a-z in ASCII, so they catch a range
  // check that is off by one. The strings of a zero byte and a second byte are extended keys, each
  // one answer. The last entry is a single zero byte, which differs from the empty string of a
  // poll without a key.
  const std::vector<std::string> wrong = {
      "t", "z", "1", " ", "\r", "\n", std::string{'\0', 72}, std::string{'\0', 59}, "\x7f",
      "\xe9", "`", "{", "@", "[", std::string(1, '\0')};
  for (const std::string& key : wrong) {
    start({key, "a"});
    std::string selection, code;
    ASSERT_EQ(select(selection, code), std::nullopt);
    EXPECT_EQ(selection, "A");
    // The last byte identifies an extended key too. The cast keeps "\xe9" at 233 where char is
    // signed.
    EXPECT_EQ(beeps(), 1) << "key code " << int(static_cast<unsigned char>(key.back()));
    EXPECT_EQ(console(), prompt + "\n" + prompt + "\n");
  }
}

TEST_F(Selection, KeysTypedAheadAreTakenOnePerPrompt) {
  // "x" answers the first prompt wrongly and "b" answers the second, which gives one beep and two
  // polls; "c" is not asked for.
  start({"x", "b", "c"});
  std::string selection, code;
  ASSERT_EQ(select(selection, code), std::nullopt);
  EXPECT_EQ(selection, "B");
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(at_poll.size(), 2u);
}

TEST_F(Selection, TailsThatNameNoCaseCountAsAWrongAnswer) {
  // Lengths 30 and 32 lie on either side of the 31 that makes a case code. "A ", " A" and "s "
  // show that blanks are not trimmed: a tail must be exactly one letter to name a case.
  const std::vector<std::string> tails = {
      std::string(30, 'M'), std::string(32, 'M'), "T", "AB", "A ", " A", "s ", "1", "-",
      std::string(1, '\0')};
  for (const std::string& tail : tails) {
    start({"q"});
    std::string selection = tail, code;
    ASSERT_EQ(select(selection, code), std::nullopt) << "tail of " << tail.size();
    EXPECT_EQ(selection, "Q") << "tail \"" << tail << "\"";
    EXPECT_EQ(code, flow::catalogue_code("Q"));
    EXPECT_EQ(beeps(), 1) << "tail \"" << tail << "\"";
    ASSERT_EQ(at_beep.size(), 1u);
    EXPECT_EQ(at_beep[0].console, "") << "tail \"" << tail << "\"";
    EXPECT_EQ(console(), prompt + "\n") << "tail \"" << tail << "\"";
  }
}

TEST_F(Selection, ThirtyOneCharactersAreTheCaseCodeAsTheyStand) {
  // No row is checked against the catalogue or changed in case. The last one needs the explicit
  // length 8, as its second byte is zero and would otherwise end the literal; 8 + 23 gives 31.
  const std::vector<std::string> codes = {
      "qmMMmmWMMMMMCMMMMMWMMWMMMMMCMMz",
      "QMMMMMWMMMMMCMMMMMWMMWMMMMMCMMM",  // case A's code, still not the letter A
      "a" + std::string(30, 'M'),
      std::string("Q\0\xff/\\ ..", 8) + std::string(23, '%'),
  };
  for (const std::string& given : codes) {
    ASSERT_EQ(given.size(), 31u);
    start({"s"});
    screen().set(3, 3, 5);
    std::string selection = given, code;
    ASSERT_EQ(select(selection, code), std::nullopt);
    EXPECT_EQ(selection, given);
    EXPECT_EQ(code, given);
    EXPECT_EQ(beeps(), 0);
    EXPECT_TRUE(at_poll.empty());
    EXPECT_EQ(screen().at(3, 3), 5);
    EXPECT_EQ(console(), "");
  }
}

TEST_F(Selection, EndOfInputAtThePromptIsAnError) {
  struct Row {
    const char* name;
    std::string tail;
    std::vector<std::string> keys;
    int beeps;
    std::string console;
  };
  // Each prompt leaves one line on the console, also when the input ends there. A wrong tail beeps
  // before the first prompt and so leaves one line; a wrong key beeps after it and leaves two.
  const std::vector<Row> rows = {
      {"no key at all", "", {}, 0, prompt + "\n"},
      {"polls without a key, then the end", "", {"", "", ""}, 0, prompt + "\n"},
      {"a wrong tail", "T", {}, 1, prompt + "\n"},
      {"a wrong key", "", {"t"}, 1, prompt + "\n" + prompt + "\n"},
  };
  for (const Row& r : rows) {
    start(r.keys);
    std::string selection = r.tail, code;
    const platform::Status status = select(selection, code);
    ASSERT_TRUE(status.has_value()) << r.name;
    // Pins the number itself, while the next line ties it to the named constant.
    EXPECT_EQ(status->number, 62) << r.name;
    EXPECT_EQ(status->number, platform::input_past_end) << r.name;
    EXPECT_EQ(status->where, "select_case") << r.name;
    EXPECT_FALSE(status->reason.empty()) << r.name;
    EXPECT_EQ(beeps(), r.beeps) << r.name;
    EXPECT_EQ(console(), r.console) << r.name;
    // Unlike after a choice, the prompt stays on the screen. Row 2 is empty even after two
    // prompts, so the second one stood in the same place as the first.
    EXPECT_EQ(row_text(screen(), 1), prompt_on_screen) << r.name;
    EXPECT_EQ(row_text(screen(), 2), "") << r.name;
  }
}

TEST_F(Selection, EndlessWrongKeysNoPersonTypesEndAsTheEndOfInput) {
  // The script must hold more wrong keys than max_wrong_keys_without_terminal, or the first row
  // would reach "S" and choose a case.
  std::vector<std::string> keys(1500, "x");
  keys.push_back("S");
  struct Row {
    const char* name;
    bool interactive;
    bool chosen;
    int beeps;
  };
  const Row rows[] = {
      {"from a file or a pipe", false, false, max_wrong_keys_without_terminal},
      {"typed by a person", true, true, 1500},
  };
  for (const Row& r : rows) {
    // start() takes the keys by value, so both rows get the full script.
    start(keys, r.interactive);
    std::string selection, code;
    const platform::Status status = select(selection, code);
    EXPECT_EQ(!status.has_value(), r.chosen) << r.name;
    if (status) {
      EXPECT_EQ(status->number, platform::input_past_end) << r.name;
    } else {
      EXPECT_EQ(selection, "S") << r.name;
    }
    EXPECT_EQ(beeps(), r.beeps) << r.name;
  }
}

}  // namespace
}  // namespace app
