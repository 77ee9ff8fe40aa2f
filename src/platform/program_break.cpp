/*
 * Keeps one process-wide signal number in a lock-free atomic, where 0 means no break, so signal
 * handlers can write it.
 */
#include "platform/program_break.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<int> g_break_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "written by signal handlers");
}  // namespace

bool request_break(int signal_number) {
  int none = 0;
  // The exchange succeeds only from 0, so the first signal wins.
  return g_break_signal.compare_exchange_strong(none, signal_number);
}

int break_signal() { return g_break_signal.load(); }

void clear_break() { g_break_signal.store(0); }

}  // namespace platform
