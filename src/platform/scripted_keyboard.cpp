// Keys from a fixed list, so tests can drive the program without a terminal.
#include <cstddef>
#include <utility>

#include "platform/keyboard.h"

namespace platform {

namespace {

// One element per poll_key, in order. An empty element is a poll at which no key was
// waiting, so a script can say "nothing pressed yet" between keys.
class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::vector<std::string> keys) : keys_(std::move(keys)) {}

  std::string poll_key() override {
    if (next_ == keys_.size()) return {};
    return std::move(keys_[next_++]);
  }

  void wait_for_key(int) override {}

  bool at_end() override { return next_ == keys_.size(); }

 private:
  std::vector<std::string> keys_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Keyboard> make_scripted_keyboard(std::vector<std::string> keys) {
  return std::make_unique<ScriptedKeyboard>(std::move(keys));
}

}  // namespace platform
