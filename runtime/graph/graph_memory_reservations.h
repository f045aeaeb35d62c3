// The process's table of graph allocations: one record per placed graph
// allocation address, found by address by launches, by frees outside graphs
// and by the checks of copies and fills. The address space and the memory
// behind the records belong to arenas (graph_memory_arena.h), one per graph
// and device, which give them back with their last user.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <llvm/ADT/DenseMap.h>

#include <quorvane/export.h>

#include "memory/graph_allocation_seam.h"

namespace quorvane {

class GraphMemoryArena;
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

/// The table's mutex is taken after any device set-up and before an
/// allocator's mutex (commits), never the other way round. An arena's last
/// reference is never dropped under it: the arena's destruction takes it.
class QUORVANE_EXPORT GraphMemoryReservations {
public:
  struct Range {
    std::uint64_t base;
    std::uint64_t size;
  };

  explicit GraphMemoryReservations(GraphMemoryDevices& devices) : devices(devices) {}
  GraphMemoryReservations(const GraphMemoryReservations&) = delete;
  GraphMemoryReservations& operator=(const GraphMemoryReservations&) = delete;
  /// Gives back the arenas that outstanding allocations still hold.
  ~GraphMemoryReservations();

  /// At least `size` bytes, rounded up to a multiple of 4 GiB, without
  /// memory, aligned to the allocator's blocks at least.
  Range reserve(int device, std::uint64_t size, std::uint64_t alignment);
  /// Gives back a range `reserve` made, with the memory its blocks hold.
  void unreserve(int device, std::uint64_t base);
  /// The region graph memory of `device` is placed in.
  Range regionOf(int device);
  /// A record {size, arena's device, 0, 0} for an allocation `arena` placed
  /// newly. An address placed again keeps its record, grown to cover the new
  /// size, so that a launch commits every block of the larger allocation.
  void place(GraphMemoryArena& arena, std::uint64_t address, std::uint64_t size);
  bool hasRecord(std::uint64_t address) const;
  /// The record of `address`, all zero when there is none.
  GraphAllocationRecord lookup(std::uint64_t address) const;
  /// The arena that placed `address`; null when none did.
  std::shared_ptr<GraphMemoryArena> arenaOf(std::uint64_t address) const;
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
  /// Sets the two marks of `address`, which has a record; a claim goes with
  /// them. While outstanding, the allocation holds its arena.
  void setMarks(std::uint64_t address, bool outstanding, bool committed);
  /// Removes the records `arena` placed; called by its destruction.
  void forget(GraphMemoryArena& arena);

private:
  struct Entry {
    GraphAllocationRecord record;
    GraphMemoryArena* arena = nullptr;
    /// Set while the allocation is outstanding: its memory must outlive
    /// the graphs that made it.
    std::shared_ptr<GraphMemoryArena> heldArena;
  };

  GraphMemoryDevices& devices;
  mutable std::mutex mutex;
  llvm::DenseMap<std::uint64_t, Entry> records;
};

/// The process's table over the library context's devices; never destroyed,
/// like the context.
QUORVANE_EXPORT GraphMemoryReservations& graphMemoryReservations();

} // namespace quorvane
