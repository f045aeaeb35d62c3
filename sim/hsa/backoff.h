// Idle policy shared by the packet processors and blocking signal waits:
// spin briefly (cheap reaction to work that arrives at once), then yield,
// then sleep with a growing delay so an idle simulated GPU costs no CPU.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvsim::hsa {

class Backoff {
 public:
  enum class Step { spin, yield, sleep };

  struct Limits {
    std::chrono::nanoseconds spinFor;
    std::chrono::nanoseconds yieldUntil;  // measured from the start, like spinFor
    std::chrono::nanoseconds firstSleep;
    std::chrono::nanoseconds maxSleep;
  };

  /// Packet processors: work that follows within a couple of milliseconds
  /// (a host check between two launches) finds the processor awake; after
  /// that an idle queue costs a wake-up every half millisecond at most.
  static constexpr Limits packetProcessor{std::chrono::microseconds(200), std::chrono::microseconds(2000),
                                          std::chrono::microseconds(20), std::chrono::microseconds(500)};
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

}  // namespace qvsim::hsa
