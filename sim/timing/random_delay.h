// Random pauses the simulated engines make around packets when tests ask for
// them (qvsimSetRandomDelays, QVSIM_RANDOM_DELAYS): AQL packet processors
// before a packet starts and before it completes, SDMA engines before the
// work of a ring starts and before each atomic packet (a completion). Work
// that the rules leave unordered then finishes in varying orders.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace qvsim {

class RandomDelay {
 public:
  /// `stream` tells the generators of different queues apart under one seed
  /// (AQL queues count from 1, SDMA engines from 2^32).
  explicit RandomDelay(uint64_t stream) : stream_(stream) {}

  /// Sleeps up to the configured maximum; returns at once when it is 0.
  /// Safe from several threads.
  void pause();

 private:
  const uint64_t stream_;
  std::mutex mutex_;
  std::mt19937_64 generator_;
  uint64_t seed_ = 0;
  bool seeded_ = false;
};

}  // namespace qvsim
