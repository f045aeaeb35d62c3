// One simulated SDMA engine: a thread that follows a ring's doorbell and
// executes its packets. The engines of gfx900, gfx902, gfx904 and gfx90c
// also hold the writer to their limits: a doorbell must bring at least 64
// new dwords, and constant fills cover whole dwords.
#pragma once

#include "random_delay.h"
#include "sdma_packets.h"

#include <qvsim/control.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace qvsim {

/// The words the runtime and the engine share besides the ring, each on its
/// own cache line.
struct SdmaControl {
  alignas(64) uint64_t doorbell;
  alignas(64) uint64_t writePointer;
  alignas(64) uint64_t readPointer;
  alignas(64) int64_t errorReason;
};

class SdmaEngine {
 public:
  /// ring: `ringBytes` bytes (a power of two); control: shared words; gpu:
  /// the engine's GPU, whose generation decides packet layouts and limits.
  SdmaEngine(uint32_t* ring, uint64_t ringBytes, SdmaControl* control, const QvsimGpu& gpu);
  ~SdmaEngine();
  SdmaEngine(const SdmaEngine&) = delete;
  SdmaEngine& operator=(const SdmaEngine&) = delete;

 private:
  void run();
  /// Executes the packet at readPosition; false when the engine must stop.
  bool step(uint64_t doorbell);
  /// Stops the queue over the packet at readPosition; the queue's error
  /// reason (what HSAKMT shows the runtime) becomes `errorReason`.
  void fail(const char* reason, uint32_t header, int64_t errorReason = 1);
  /// Stops the queue when a new doorbell value brings too few dwords.
  void checkDoorbell(uint64_t doorbell, uint64_t previous);
  /// Reports why on standard error, sets the error reason and takes no
  /// further packet.
  void stop(const char* reason, int64_t errorReason = 1);
  void logPacket(uint32_t header, const uint32_t* dwords, uint32_t count);
  /// The writer fills the ring while the engine reads it; the doorbell's
  /// acquire orders the packets, these loads keep each dword whole.
  uint32_t load(uint64_t slot) const { return __atomic_load_n(&ring[slot], __ATOMIC_RELAXED); }

  uint32_t* ring;
  uint64_t ringDwords;
  SdmaControl* control;
  SdmaTarget target;
  /// Fewest new bytes a doorbell may bring (0: no limit).
  uint64_t minimumDoorbellBytes = 0;
  /// Byte count of the packets consumed; only grows, like the write pointer.
  uint64_t readPosition = 0;
  std::atomic<bool> stopping{false};
  /// 1 while the engine sleeps on its doorbell (doorbell_wait.h).
  std::atomic<uint32_t> sleepers{0};
  RandomDelay delays;
  bool failed = false;
  std::thread thread;
};

}  // namespace qvsim
