// Process-wide device address space for graph allocations, reserved in
// 4 GiB steps, and one record per placed graph allocation address.
#pragma once

#include <cstdint>
#include <mutex>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

#include "memory/graph_allocation_seam.h"

namespace quorvane {

class MemoryAllocator;

struct GraphAllocationRecord {
  std::uint64_t size = 0;
  std::int32_t device = 0;
  /// Allocated by a launch and not freed since.
  std::uint8_t outstanding = 0;
  /// Its blocks are backed and it has not been freed since.
  std::uint8_t committed = 0;
  /// Outstanding, and a free that work already enqueued will make holds it.
  std::uint8_t claimed = 0;
};

/// Where graph memory comes from: each device's large device allocator.
class GraphMemoryDevices {
public:
  virtual ~GraphMemoryDevices() = default;
  /// The device's large allocator after its lazy set-up; code 101 "Device
  /// ID %i is out of range (%lu devices)" for an ordinal out of range.
  virtual MemoryAllocator& largeAllocator(int device) = 0;
};

/// Reserved ranges and records are kept for the life of the process. The
/// table's mutex is taken after any device set-up and before an allocator's
/// mutex (commits), never the other way round.
class QUORVANE_EXPORT GraphMemoryReservations {
public:
  struct Range {
    std::uint64_t base;
    std::uint64_t size;
  };

  explicit GraphMemoryReservations(GraphMemoryDevices& devices) : devices(devices) {}

  /// At least `size` bytes, rounded up to a multiple of 4 GiB, without
  /// memory.
  Range reserve(int device, std::uint64_t size, std::uint64_t alignment);
  /// The region graph memory of `device` is placed in.
  Range regionOf(int device);
  /// A record {size, device, 0, 0} for a newly placed allocation. An address
  /// placed again keeps its record, grown to cover the new size, so that a
  /// launch commits every block of the larger allocation.
  void place(std::uint64_t address, std::uint64_t size, int device);
  bool hasRecord(std::uint64_t address) const;
  /// The record of `address`, created all zero when missing.
  GraphAllocationRecord lookup(std::uint64_t address);
  /// Backs the allocation at `address`: false without a record. The record
  /// is marked committed only once every block is backed.
  bool commit(std::uint64_t address);
  /// A free outside any graph (memory/graph_allocation_seam.h): an
  /// outstanding allocation freed loses its marks; any other address is
  /// left alone.
  GraphFreeResult freeOutsideGraphs(std::uint64_t address, GraphFreeStep step);
  /// The outstanding allocation whose range holds `address`: false when
  /// none does.
  bool outstandingExtent(std::uint64_t address, std::uint64_t& start, std::uint64_t& size) const;
  /// Sets the two marks of `address` (the record is created when missing);
  /// a claim goes with them.
  void setMarks(std::uint64_t address, bool outstanding, bool committed);

private:
  GraphMemoryDevices& devices;
  mutable std::mutex mutex;
  llvm::DenseMap<std::uint64_t, GraphAllocationRecord> records;
  llvm::SmallVector<Range, 3> reservations;
};

/// The process's table over the library context's devices.
QUORVANE_EXPORT GraphMemoryReservations& graphMemoryReservations();

} // namespace quorvane
