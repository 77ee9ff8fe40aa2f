/*
 * Keys pass from the pushing thread to the reading one through a deque guarded by one mutex.
 * Pushing a key or requesting an end notifies a condition variable, which a timed wait watches for
 * either event. The keyboard adapter at the bottom shares ownership of the queue and checks for an
 * end before it pops, so keys still queued at that moment are withheld.
 */
#include "platform/key_queue.h"

#include <chrono>
#include <utility>

namespace platform {

void KeyQueue::push(std::string key) {
  if (key.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When full, the new key is lost and the older ones stay; nothing changed, so no waiter is
    // woken.
    if (keys_.size() >= capacity_) return;
    keys_.push_back(std::move(key));
  }
  changed_.notify_all();
}

std::string KeyQueue::pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void KeyQueue::request_end(EndRequest why) {
  if (why == EndRequest::none) return;
  {
    // Under the lock, so a waiter cannot miss the change between its test and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    EndRequest expected = EndRequest::none;
    // Succeeds only while end_ is none: closed followed by interrupted stays closed.
    end_.compare_exchange_strong(expected, why);
  }
  changed_.notify_all();
}

void KeyQueue::wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so a key pushed earlier returns at once. A negative
  // timeout counts as 0.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                    [this] { return !keys_.empty() || end_.load() != EndRequest::none; });
}

void KeyQueue::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_.clear();
}

namespace {

class QueueKeyboard final : public Keyboard {
 public:
  explicit QueueKeyboard(std::shared_ptr<KeyQueue> queue) : queue_(std::move(queue)) {}

  std::string poll_key() override {
    if (queue_->end_request() != EndRequest::none) return {};
    return queue_->pop();
  }
  void wait_for_key(int timeout_ms) override { queue_->wait(timeout_ms); }
  bool at_end() override { return queue_->end_request() != EndRequest::none; }
  EndRequest end_request() override { return queue_->end_request(); }
  bool interactive() override { return true; }

 private:
  std::shared_ptr<KeyQueue> queue_;
};

}  // namespace

std::unique_ptr<Keyboard> make_queue_keyboard(std::shared_ptr<KeyQueue> queue) {
  return std::make_unique<QueueKeyboard>(std::move(queue));
}

}  // namespace platform
