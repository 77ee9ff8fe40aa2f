// Keys from several keyboards as one, such as a window and the terminal beside it.
#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/keyboard.h"

namespace platform {

namespace {

// How long a wait watches one source before it looks at the next: the delay a key from
// the other sources can see while a prompt waits.
constexpr int wait_slice_ms = 10;

class MergedKeyboard final : public Keyboard {
 public:
  explicit MergedKeyboard(std::vector<std::unique_ptr<Keyboard>> sources)
      : sources_(std::move(sources)) {}

  std::string poll_key() override {
    if (end_request() != EndRequest::none) return {};
    for (auto& source : sources_) {
      std::string key = source->poll_key();
      if (!key.empty()) return key;
    }
    return {};
  }

  void wait_for_key(int timeout_ms) override {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
      if (end_request() != EndRequest::none) return;
      std::vector<Keyboard*> live;
      for (auto& source : sources_) {
        if (!source->at_end()) live.push_back(source.get());
      }
      if (live.empty()) return;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return;
      if (live.size() == 1) {
        live[0]->wait_for_key(static_cast<int>(left));
        return;
      }
      // A source that comes back before its slice is up has a key (or was interrupted);
      // either way the caller should poll now.
      for (Keyboard* source : live) {
        const auto slice = std::min<long long>(left, wait_slice_ms);
        const auto start = clock::now();
        source->wait_for_key(static_cast<int>(slice));
        if (clock::now() - start < std::chrono::milliseconds(slice)) return;
      }
    }
  }

  bool at_end() override {
    if (end_request() != EndRequest::none) return true;
    return std::all_of(sources_.begin(), sources_.end(),
                       [](const auto& source) { return source->at_end(); });
  }

  bool interactive() override {
    for (auto& source : sources_) {
      if (source->interactive()) return true;
    }
    return false;
  }
  EndRequest end_request() override {
    for (auto& source : sources_) {
      if (const EndRequest why = source->end_request(); why != EndRequest::none) return why;
    }
    return EndRequest::none;
  }

 private:
  std::vector<std::unique_ptr<Keyboard>> sources_;
};

}  // namespace

std::unique_ptr<Keyboard> make_merged_keyboard(std::vector<std::unique_ptr<Keyboard>> sources) {
  return std::make_unique<MergedKeyboard>(std::move(sources));
}

}  // namespace platform
