// Device memory for kernel-argument records, handed out without allocating
// on the launch path: a stream's slot pools and large pools, and dedicated
// buffers for launches that are replayed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/byte_spin_lock.h"
#include "engine/event.h"
#include "engine/stream.h"

namespace quorvane {

class MemoryAllocator;

namespace Graph {
class Scheduler;
}

/// Where one launch's record lies and what its dispatch must carry.
struct ArgumentBuffer {
  std::uint64_t record = 0;
  std::uint64_t hiddenBlock = 0;
  /// Installed as the dispatch node's completion event; null unless this is
  /// a slot pool's last slot or a large buffer.
  Graph::EventPtr guard;
  std::uint32_t* ticketCounter = nullptr;
  std::uint32_t ticket = 0;
  /// Frees a dedicated buffer with its last owner; points at the record, so
  /// that an owner tests true; null for pooled memory.
  std::shared_ptr<void> dedicated;
};

/// Records above this size (hidden block included) go to the large pools.
inline constexpr std::uint32_t argumentSlotSize = 0x400;

/// A dedicated buffer of `size` bytes from `allocator`, freed with the last
/// owner of the result's shared pointer.
ArgumentBuffer allocateDedicatedArguments(MemoryAllocator& allocator, std::uint64_t size);

class Stream::ArgumentPools {
public:
  static constexpr std::uint32_t slotsPerPool = 128;
  static constexpr std::uint32_t slotPoolCount = 4;
  static constexpr std::uint32_t largePoolCount = 4;
  static constexpr std::uint64_t areaSize = std::uint64_t{slotPoolCount} * slotsPerPool * argumentSlotSize;
  /// The smallest buffer a large pool grows to.
  static constexpr std::uint64_t largeMinimum = 0x10000;

  /// Takes the slot area from `allocator` (the device's host-accessible
  /// device memory), which also serves the large buffers.
  ArgumentPools(MemoryAllocator& allocator, Graph::Scheduler& scheduler);
  /// Frees the large buffers, then the area; the guards are released.
  ~ArgumentPools();
  ArgumentPools(const ArgumentPools&) = delete;
  ArgumentPools& operator=(const ArgumentPools&) = delete;

  /// Memory for a record of `total` bytes: a slot for up to 1 KiB, else a
  /// large buffer. May wait for earlier kernels of the stream (never under
  /// a stream lock).
  ArgumentBuffer take(std::uint32_t total);

  MemoryAllocator& getAllocator() const noexcept { return *allocator; }

private:
  /// Guarded by `slotLock`.
  struct SlotPool {
    /// Completed by the dispatch that uses slot 127.
    Graph::EventPtr guard;
    std::uint32_t nextSlot = 0;
    std::uint32_t ticketCounter = 0;
    std::uint64_t base = 0;
  };
  struct LargePool {
    std::mutex mutex;
    Graph::EventPtr guard;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t ticketCounter = 0;
  };

  ArgumentBuffer takeSlot();
  ArgumentBuffer takeLarge(LargePool& pool, std::uint32_t total);

  MemoryAllocator* allocator;
  Graph::Scheduler* scheduler;
  std::uint64_t area = 0;
  SlotPool slotPools[slotPoolCount];
  LargePool largePools[largePoolCount];
  /// One lock for every slot pool, which also picks the pool in turn: a
  /// launch takes one lock, where a shared counter and a lock per pool cost
  /// two locked instructions.
  ByteSpinLock slotLock;
  /// Launches that took a slot; guarded by `slotLock`.
  std::uint64_t slotLaunchCounter = 0;
  std::atomic<std::uint64_t> largeCounter{0};
};

} // namespace quorvane
