// Idle policy of the simulated platform's waits on a signal (blocking host
// waits, barrier-OR packets, SDMA memory polls): spin briefly (cheap reaction
// to a change that comes at once), then yield, then sleep with a growing
// delay so a long wait costs no CPU. Engines waiting for their doorbell
// follow doorbell_wait.h instead.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvsim {

class Backoff {
 public:
  enum class Step { spin, yield, sleep };

  struct Limits {
    std::chrono::nanoseconds spinFor;
    std::chrono::nanoseconds yieldUntil;  // measured from the start, like spinFor
    std::chrono::nanoseconds firstSleep;
    std::chrono::nanoseconds maxSleep;
  };

  /// Blocking waits: wakers that know the signal wake the sleeper at once,
  /// the delay only bounds stores made behind the runtime's back.
  static constexpr Limits signalWait{std::chrono::microseconds(20), std::chrono::microseconds(100),
                                     std::chrono::microseconds(20), std::chrono::microseconds(500)};

  explicit Backoff(const Limits& limits) : limits_(limits) { reset(); }

  /// Starts over after progress.
  void reset();

  /// What the caller should do next; for `sleep`, `sleepFor()` says how long.
  Step next();
  std::chrono::nanoseconds sleepFor() const { return sleep_; }

  /// Performs one step itself (spin pause, sched_yield or nanosleep).
  void pause();

 private:
  Limits limits_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::nanoseconds sleep_{};
  Step phase_ = Step::spin;
  uint32_t polls_ = 0;
};

/// Processor hint inside spin loops.
inline void cpuRelax() { __builtin_ia32_pause(); }

}  // namespace qvsim
