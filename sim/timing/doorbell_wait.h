// How a simulated engine (an AQL packet processor or an SDMA engine) waits
// for its doorbell. A GPU engine starts on the doorbell write itself; the
// runtime rings with a plain store, as it does on hardware, and a store wakes
// no sleeping thread (nor, short of a page fault per ring, can it be made
// to). So the engine watches the word: closely, without giving up its
// processor, for a while after its last work (the next packet of a burst
// finds it awake), then asleep on the word with a bound that grows to half a
// millisecond. The awake while lasts twice as long as the work before it, at
// least half a millisecond and at most 20: an engine kept busy by long copies
// that alternate with host work of about the same length is found awake, at
// a cost of spinning bounded by twice its work. A ring that passes through
// the simulated platform (an HSA store on the doorbell signal) and a stop
// end the sleep at once (wake).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qvsim {

class DoorbellWait {
 public:
  /// `doorbell`: the 64-bit word the writer rings; `sleepers`: counts the
  /// engine while it sleeps, so that wakers skip the system call otherwise.
  DoorbellWait(const volatile uint64_t* doorbell, std::atomic<uint32_t>* sleepers);

  /// The engine has done work since its last idle step: it stays awake for
  /// the next while.
  void worked();

  /// One idle step of an engine that last read `seen` from the doorbell:
  /// a pause while awake, else a sleep that ends when the doorbell differs
  /// from `seen`, on a wake, or at the current bound.
  void idle(uint64_t seen);

  /// Wakes the engines asleep on `doorbell` (every one, whatever the count).
  static void wake(const volatile uint64_t* doorbell);

  /// Bounds of the awake while after work, and the longest sleep.
  static constexpr std::chrono::microseconds shortestAwake{500}, longestAwake{20000}, longestSleep{500};

 private:
  const volatile uint64_t* doorbell_;
  std::atomic<uint32_t>* sleepers_;
  /// The end of the last work, and the last time the engine read the clock
  /// while idle (it samples it): the start of the work that follows, give
  /// or take a few polls or one sleep.
  std::chrono::steady_clock::time_point workEnded_, lastLook_;
  std::chrono::nanoseconds awakeFor_ = shortestAwake;
  std::chrono::nanoseconds sleep_{0};
  uint32_t polls_ = 0;
  bool asleep_ = false;
};

}  // namespace qvsim
