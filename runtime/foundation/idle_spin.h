// Waiting a short while for work before going to sleep.
#pragma once

#include <chrono>

namespace quorvane {

/// Tells the processor that the thread spins, so a sibling hardware thread
/// gets the core meanwhile.
inline void pauseHint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

/// Tests `arrived` with a pause hint between tests for at most `limit`;
/// returns whether it came true. The waiter never yields: a yielding thread
/// hands its processor to whatever else is runnable, and on a loaded machine
/// it then sees the work only after other threads' time slices, milliseconds
/// after a sleeping thread's wake-up would have come. Beyond `limit` the
/// caller sleeps and is woken.
template <class Arrived>
bool spinFor(std::chrono::nanoseconds limit, Arrived&& arrived) {
  // The clock costs as much as dozens of tests: read it once per round.
  constexpr int testsPerRound = 64;
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    for (int test = 0; test < testsPerRound; ++test) {
      if (arrived()) return true;
      pauseHint();
    }
  } while (std::chrono::steady_clock::now() < until);
  return arrived();
}

} // namespace quorvane
