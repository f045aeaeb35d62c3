#include "doorbell_wait.h"

#include <algorithm>

#include "backoff.h"
#include "futex.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace qvsim {

namespace {

constexpr std::chrono::nanoseconds firstSleep = std::chrono::microseconds(20);

/// Under valgrind the threads run one at a time: an engine that spins only
/// keeps the thread it waits for from running, so it sleeps at once.
bool threadsTakeTurns() {
  static const bool turns = RUNNING_ON_VALGRIND != 0;
  return turns;
}

}  // namespace

DoorbellWait::DoorbellWait(const volatile uint64_t* doorbell, std::atomic<uint32_t>* sleepers)
    : doorbell_(doorbell), sleepers_(sleepers) {
  workEnded_ = lastLook_ = std::chrono::steady_clock::now();
}

void DoorbellWait::worked() {
  const auto now = std::chrono::steady_clock::now();
  awakeFor_ = threadsTakeTurns()
                  ? std::chrono::nanoseconds(0)
                  : std::clamp<std::chrono::nanoseconds>(2 * (now - lastLook_), shortestAwake, longestAwake);
  workEnded_ = lastLook_ = now;
  sleep_ = std::chrono::nanoseconds(0);
  polls_ = 0;
  asleep_ = false;
}

void DoorbellWait::idle(uint64_t seen) {
  if (!asleep_) {
    // Reading the clock on every poll would dominate the spin: sample it.
    // No yields while awake: each is a system call, and on a loaded machine
    // it hands the processor away for a whole time slice.
    if ((polls_++ & 63) != 0) {
      cpuRelax();
      return;
    }
    lastLook_ = std::chrono::steady_clock::now();
    if (lastLook_ - workEnded_ < awakeFor_) {
      cpuRelax();
      return;
    }
    asleep_ = true;
  }
  lastLook_ = std::chrono::steady_clock::now();
  sleep_ = sleep_.count() == 0 ? firstSleep : std::min<std::chrono::nanoseconds>(sleep_ * 2, longestSleep);
  // Counted before the word is compared: a waker that changes the word and
  // then finds no sleeper leaves one whose comparison sees the change.
  sleepers_->fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The futex compares the low half, which every ring changes: the writer is
  // never a whole 2^32 ahead of the engine.
  futexWait(doorbell_, static_cast<uint32_t>(seen), sleep_);
  sleepers_->fetch_sub(1, std::memory_order_relaxed);
}

void DoorbellWait::wake(const volatile uint64_t* doorbell) { futexWakeAll(doorbell); }

}  // namespace qvsim
