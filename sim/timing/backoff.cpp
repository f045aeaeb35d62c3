/*
 * Implements Backoff's escalation: next() picks spin, yield or sleep from the time since reset(),
 * and the sleep doubles on each call up to the limit. pause() carries that step out, and callers
 * reset() after progress to spin again.
 */
#include "backoff.h"

#include <sched.h>
#include <thread>

namespace qvsim {

void Backoff::reset() {
  start_ = std::chrono::steady_clock::now();
  sleep_ = std::chrono::nanoseconds(0);
  phase_ = Step::spin;
  polls_ = 0;
}

Backoff::Step Backoff::next() {
  // Reading the clock on every poll would dominate a tight spin; sample it.
  if (phase_ != Step::sleep && (polls_++ & 63) == 0) {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    phase_ = elapsed < limits_.spinFor ? Step::spin : elapsed < limits_.yieldUntil ? Step::yield : Step::sleep;
  }
  // Once sleeping, the clock is no longer sampled, so only reset() leaves this phase.
  if (phase_ == Step::sleep)
    sleep_ = sleep_.count() == 0 ? limits_.firstSleep : std::min(sleep_ * 2, limits_.maxSleep);
  return phase_;
}

void Backoff::pause() {
  switch (next()) {
    case Step::spin: cpuRelax(); break;
    case Step::yield: sched_yield(); break;
    case Step::sleep: std::this_thread::sleep_for(sleep_); break;
  }
}

}  // namespace qvsim
