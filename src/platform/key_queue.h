// Keys handed from the thread that owns a window to the program's thread, which reads
// them through an ordinary Keyboard. No display code: the window only pushes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/keyboard.h"

namespace platform {

// A bounded first-in, first-out queue of key texts, and the end request. Every member
// is safe to call from any thread.
class KeyQueue {
 public:
  // Keys typed ahead are kept up to `capacity`; the ones typed beyond are dropped, as a
  // full keyboard buffer drops them.
  explicit KeyQueue(std::size_t capacity = 64) : capacity_(capacity) {}

  // Appends one key text ("" is ignored).
  void push(std::string key);
  // Takes the oldest key, or "" when none is waiting.
  std::string pop();
  // Asks the program to end and wakes every waiter. The first request stands.
  void request_end(EndRequest why);
  EndRequest end_request() const { return end_.load(); }
  // Waits up to timeout_ms until a key is waiting or an end was requested.
  void wait(int timeout_ms);
  // Drops every waiting key.
  void clear();

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> keys_;
  std::atomic<EndRequest> end_{EndRequest::none};
};

// A keyboard that takes its keys from the queue, one per poll_key(). Once an end was
// requested it gives no more keys and is at end; until then input never ends.
std::unique_ptr<Keyboard> make_queue_keyboard(std::shared_ptr<KeyQueue> queue);

}  // namespace platform
