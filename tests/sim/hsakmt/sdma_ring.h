// Writes SDMA packets into a ring the way the runtime does and waits for the
// simulated engine.
#pragma once

#include "hsakmt/hsakmt.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qvsim::test {

constexpr uint64_t ringBytes = 0x200000;
constexpr uint64_t ringDwords = ringBytes / 4;

inline uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(p)); }
inline uint32_t high(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(p) >> 32); }

class SdmaRing {
 public:
  /// Allocates the ring from host memory and creates the queue on `node`.
  explicit SdmaRing(uint32_t node) {
    HsaMemFlags flags;
    flags.Value = 0xC1;
    EXPECT_EQ(hsaKmtAllocMemory(0, ringBytes, flags, &memory), HSAKMT_STATUS_SUCCESS);
    ring = static_cast<uint32_t*>(memory);
    EXPECT_EQ(hsaKmtCreateQueue(node, HSA_QUEUE_SDMA, 100, HSA_QUEUE_PRIORITY_NORMAL, memory, ringBytes, nullptr,
                                &resource),
              HSAKMT_STATUS_SUCCESS);
  }

  ~SdmaRing() {
    EXPECT_EQ(hsaKmtDestroyQueue(resource.QueueId), HSAKMT_STATUS_SUCCESS);
    EXPECT_EQ(hsaKmtFreeMemory(memory, ringBytes), HSAKMT_STATUS_SUCCESS);
  }

  void put(std::initializer_list<uint32_t> dwords) {
    for (uint32_t dword : dwords) ring[index++ % ringDwords] = dword;
  }

  /// Publishes everything written: write pointer, then doorbell.
  void ringDoorbell() {
    __atomic_store_n(resource.Queue_write_ptr_aql, index * 4, __ATOMIC_RELEASE);
    __atomic_store_n(resource.Queue_DoorBell_aql, index * 4, __ATOMIC_RELEASE);
  }

  uint64_t readPointer() const { return __atomic_load_n(resource.Queue_read_ptr_aql, __ATOMIC_ACQUIRE); }
  int64_t errorReason() const { return *resource.ErrorReason; }

  /// Waits until the engine has consumed `bytes` (default: all); false when
  /// it stopped on an error or took unreasonably long.
  bool waitFor(uint64_t bytes = ~0ull) {
    if (bytes == ~0ull) bytes = index * 4;
    for (long round = 0; round < 2000000; ++round) {
      if (readPointer() >= bytes) return true;
      if (errorReason()) return false;
      if (round < 1000) {
        sched_yield();
      } else {
        timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
      }
    }
    return false;
  }

  // Packet encoders, as the runtime writes them.
  void copyLinear(void* destination, const void* source, uint32_t count) {
    put({0x00000001, count - 1, 0, low(source), high(source), low(destination), high(destination)});
  }
  void constantFill(void* destination, uint32_t value, uint32_t count) {
    put({0x0000000B, low(destination), high(destination), value, count - 1});
  }
  void pollUntilZero(const void* value) {
    put({0xB0000008, low(value), high(value), 0x00000000, 0xFFFFFFFF, 0x0FFF0004});
  }
  void atomicDecrement(void* value) {
    put({0x5E00000A, low(value), high(value), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0});
  }
  void timestamp(void* where) { put({0x0000020D, low(where), high(where)}); }
  /// The whole of a `width` x `height` surface of mode `mode` and elements of
  /// 2^e bytes, to (or, detiling, from) linear rows of whole elements.
  void tiledCopy(bool detile, uint32_t mode, uint32_t e, void* tiled, void* linear, uint32_t width,
                 uint32_t height) {
    put({(uint32_t(detile) << 31) | 0x501, low(tiled), high(tiled), 0, (width - 1) << 16, height - 1,
         (mode << 3) | e | 0x200 | ((width - 1) << 16), low(linear), high(linear), 0, (width - 1) << 16,
         height * width - 1, ((height - 1) << 16) | (width - 1), 0});
  }
  void nop(uint32_t skipped) {
    put({skipped << 16});
    for (uint32_t i = 0; i < skipped; ++i) put({0});
  }

  void* memory = nullptr;
  uint32_t* ring = nullptr;
  HsaQueueResource resource{};
  uint64_t index = 0;  // dwords written since creation
};

}  // namespace qvsim::test
