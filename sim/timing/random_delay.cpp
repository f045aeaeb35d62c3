/*
 * Draws, under the mutex, a sleep of 0 to the reported maximum microseconds from a generator that
 * is reseeded whenever the reported seed changes.
 */
#include "random_delay.h"

#include <chrono>
#include <thread>

#include "qvsim/control.h"

namespace qvsim {

void RandomDelay::pause() {
  uint64_t seed = 0;
  const uint32_t maximum = qvsimRandomDelays(&seed);
  if (maximum == 0) return;
  uint64_t microseconds = 0;
  {
    std::lock_guard lock(mutex_);
    if (!seeded_ || seed != seed_) {
      // The constant is odd, so distinct streams get distinct generator seeds from one shared
      // seed.
      generator_.seed(seed ^ (stream_ * 0x9E3779B97F4A7C15ull));
      seed_ = seed;
      seeded_ = true;
    }
    microseconds = std::uniform_int_distribution<uint64_t>(0, maximum)(generator_);
  }
  if (microseconds != 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}  // namespace qvsim
