// The table of memory ranges that the simulated driver knows: allocations,
// registered user memory and imports of shared memory.
#pragma once

#include "hsakmt/memory.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qvsim {

constexpr uint64_t pageSize = 4096;

inline uint64_t pageDown(uint64_t value) { return value & ~(pageSize - 1); }
inline uint64_t pageUp(uint64_t value) { return (value + pageSize - 1) & ~(pageSize - 1); }

enum class RangeKind { Allocated, Registered, Imported };

struct MemoryRange {
  uint64_t start = 0;
  uint64_t size = 0;
  RangeKind kind = RangeKind::Allocated;
  uint32_t node = 0;
  HsaMemFlags flags{};
  /// Allocations: the backing file (not owned) and the window's offset in it.
  int memfd = -1;
  uint64_t fileOffset = 0;
  /// Bytes charged to the node's frame buffer.
  uint64_t deviceBytes = 0;
  /// GPU nodes the range is mapped to. A fixed array, because pointer
  /// queries hand out its address and it must stay where it is.
  std::array<uint32_t, 64> mappedNodes{};
  uint32_t mappedCount = 0;
  /// Imports of graphics buffers: the metadata the graphics driver attached
  /// to the buffer, handed out until the import is deregistered.
  std::vector<unsigned char> metadata;
};

/// Callers hold `mutex` around every use.
class MemoryRanges {
 public:
  static MemoryRanges& get();

  std::mutex mutex;

  MemoryRange* containing(uint64_t address);
  MemoryRange* startingAt(uint64_t address);
  bool overlaps(uint64_t start, uint64_t size);
  MemoryRange& insert(std::unique_ptr<MemoryRange> range);
  /// Removes the range and returns it (its resources still to release).
  std::unique_ptr<MemoryRange> take(uint64_t start);

  uint64_t deviceBytesInUse(uint32_t node);

 private:
  std::map<uint64_t, std::unique_ptr<MemoryRange>> ranges;
  std::map<uint32_t, uint64_t> deviceUsage;
};

}  // namespace qvsim
