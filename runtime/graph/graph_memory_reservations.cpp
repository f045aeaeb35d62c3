#include "graph/graph_memory_reservations.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "context/device.h"
#include "foundation/initialized_context.h"
#include "graph/graph_memory_arena.h"
#include "memory/device_allocators.h"
#include "memory/graph_allocation_seam.h"
#include "memory/memory_allocator.h"

namespace quorvane {

namespace {

constexpr std::uint64_t reservationStep = std::uint64_t{1} << 32;

} // namespace

GraphMemoryReservations::~GraphMemoryReservations() {
  // Dropped outside the mutex: an arena's destruction takes it.
  std::vector<std::shared_ptr<GraphMemoryArena>> held;
  {
    std::lock_guard lock(mutex);
    for (auto& [address, entry] : records)
      if (entry.heldArena) held.push_back(std::move(entry.heldArena));
  }
  held.clear();
}

GraphMemoryReservations::Range GraphMemoryReservations::reserve(int device, std::uint64_t size,
                                                                std::uint64_t alignment) {
  MemoryAllocator& allocator = devices.largeAllocator(device);
  const std::uint64_t rounded = (size + reservationStep - 1) & ~(reservationStep - 1);
  // Whole blocks: a reservation's blocks go back with it.
  const std::uint64_t base = allocator.reserve(rounded, std::max(alignment, allocator.blockSize()));
  return {base, rounded};
}

void GraphMemoryReservations::unreserve(int device, std::uint64_t base) {
  devices.largeAllocator(device).releaseReservation(base);
}

GraphMemoryReservations::Range GraphMemoryReservations::regionOf(int device) {
  MemoryAllocator& allocator = devices.largeAllocator(device);
  return {allocator.base(), allocator.size()};
}

void GraphMemoryReservations::place(GraphMemoryArena& arena, std::uint64_t address, std::uint64_t size) {
  std::lock_guard lock(mutex);
  auto [found, inserted] = records.try_emplace(address);
  Entry& entry = found->second;
  if (inserted) {
    entry.record = {size, arena.getDevice(), 0, 0, 0};
    entry.arena = &arena;
    arena.placed.push_back(address);
  } else if (entry.record.size < size) {
    entry.record.size = size;
    entry.record.committed = 0;
  }
}

bool GraphMemoryReservations::hasRecord(std::uint64_t address) const {
  std::lock_guard lock(mutex);
  return records.contains(address);
}

GraphAllocationRecord GraphMemoryReservations::lookup(std::uint64_t address) const {
  std::lock_guard lock(mutex);
  auto found = records.find(address);
  return found == records.end() ? GraphAllocationRecord{} : found->second.record;
}

std::shared_ptr<GraphMemoryArena> GraphMemoryReservations::arenaOf(std::uint64_t address) const {
  std::lock_guard lock(mutex);
  auto found = records.find(address);
  // Empty while the arena's destruction has begun but not yet reached its
  // records.
  return found == records.end() ? nullptr : found->second.arena->weak_from_this().lock();
}

bool GraphMemoryReservations::commit(std::uint64_t address) {
  GraphAllocationRecord record;
  {
    std::lock_guard lock(mutex);
    auto found = records.find(address);
    if (found == records.end()) return false;
    if (found->second.record.committed) return true;
    record = found->second.record;
  }
  // Set-up and commits run without the table's mutex; the allocator keeps
  // its bitmap under its own.
  devices.largeAllocator(record.device).commitReservedRange(address, record.size);
  std::lock_guard lock(mutex);
  if (auto found = records.find(address); found != records.end()) found->second.record.committed = 1;
  return true;
}

GraphFreeResult GraphMemoryReservations::freeOutsideGraphs(std::uint64_t address, GraphFreeStep step) {
  std::shared_ptr<GraphMemoryArena> released;
  {
    std::lock_guard lock(mutex);
    auto found = records.find(address);
    if (found == records.end() || !found->second.record.outstanding) return GraphFreeResult::notGraphMemory;
    GraphAllocationRecord& record = found->second.record;
    switch (step) {
    case GraphFreeStep::free:
    case GraphFreeStep::claim:
      if (record.claimed) return GraphFreeResult::claimed;
      if (step == GraphFreeStep::claim) {
        record.claimed = 1;
        return GraphFreeResult::done;
      }
      break;
    case GraphFreeStep::freeClaimed:
    case GraphFreeStep::unclaim:
      if (!record.claimed) return GraphFreeResult::notGraphMemory;
      record.claimed = 0;
      if (step == GraphFreeStep::unclaim) return GraphFreeResult::done;
      break;
    }
    record.outstanding = 0;
    record.committed = 0;
    released = std::move(found->second.heldArena);
  }
  // The arena's last holder may have been this allocation.
  released.reset();
  return GraphFreeResult::done;
}

bool GraphMemoryReservations::outstandingExtent(std::uint64_t address, std::uint64_t& start,
                                                std::uint64_t& size) const {
  std::lock_guard lock(mutex);
  // Keyed by start and few: a scan. Ranges of records may overlap (a range
  // reused by another allocation of the graph), but only one of them is
  // outstanding at a time.
  for (const auto& [base, entry] : records)
    if (entry.record.outstanding && address >= base && address - base < entry.record.size) {
      start = base;
      size = entry.record.size;
      return true;
    }
  return false;
}

void GraphMemoryReservations::setMarks(std::uint64_t address, bool outstanding, bool committed) {
  std::shared_ptr<GraphMemoryArena> released;
  {
    std::lock_guard lock(mutex);
    auto found = records.find(address);
    if (found == records.end()) return;
    Entry& entry = found->second;
    entry.record.outstanding = outstanding ? 1 : 0;
    entry.record.committed = committed ? 1 : 0;
    entry.record.claimed = 0;
    if (outstanding && !entry.heldArena)
      entry.heldArena = entry.arena->weak_from_this().lock();
    else if (!outstanding)
      released = std::move(entry.heldArena);
  }
  released.reset();
}

void GraphMemoryReservations::forget(GraphMemoryArena& arena) {
  std::lock_guard lock(mutex);
  for (std::uint64_t address : arena.placed)
    if (auto found = records.find(address); found != records.end() && found->second.arena == &arena)
      records.erase(found);
  arena.placed.clear();
}

namespace {

/// The devices of the library context.
class ContextDevices final : public GraphMemoryDevices {
public:
  MemoryAllocator& largeAllocator(int ordinal) override {
    Device* device = initializedLibraryContext().getDevice(ordinal);
    device->lazyInitialize();
    return device->setUpAllocators().allocator(AddressKind::DeviceLarge);
  }
};

/// Frees of graph allocations made through the memory API reach the table.
const bool freeHookInstalled = (setGraphAllocationFree([](std::uint64_t address, GraphFreeStep step) {
                                  return graphMemoryReservations().freeOutsideGraphs(address, step);
                                }),
                                true);

/// Copies and fills outside graphs find the allocations graphs left live.
const bool extentHookInstalled = (setGraphAllocationExtent([](std::uint64_t address, std::uint64_t& start,
                                                              std::uint64_t& size) {
                                    return graphMemoryReservations().outstandingExtent(address, start, size);
                                  }),
                                  true);

} // namespace

GraphMemoryReservations& graphMemoryReservations() {
  // Never destroyed: allocations left outstanding at exit would otherwise
  // give their memory back to devices already gone.
  static ContextDevices* devices = new ContextDevices;
  static GraphMemoryReservations* reservations = new GraphMemoryReservations(*devices);
  return *reservations;
}

} // namespace quorvane
