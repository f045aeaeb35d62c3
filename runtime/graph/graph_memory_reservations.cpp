#include "graph/graph_memory_reservations.h"

#include "core/device.h"
#include "core/foundation/initialized_context.h"
#include "memory/device_allocators.h"
#include "memory/graph_allocation_seam.h"
#include "memory/memory_allocator.h"

namespace quorvane {

namespace {

constexpr std::uint64_t reservationStep = std::uint64_t{1} << 32;

} // namespace

GraphMemoryReservations::Range GraphMemoryReservations::reserve(int device, std::uint64_t size,
                                                                std::uint64_t alignment) {
  MemoryAllocator& allocator = devices.largeAllocator(device);
  const std::uint64_t rounded = (size + reservationStep - 1) & ~(reservationStep - 1);
  const std::uint64_t base = allocator.reserve(rounded, alignment);
  std::lock_guard lock(mutex);
  reservations.push_back({base, base + rounded});
  return {base, rounded};
}

GraphMemoryReservations::Range GraphMemoryReservations::regionOf(int device) {
  MemoryAllocator& allocator = devices.largeAllocator(device);
  return {allocator.base(), allocator.size()};
}

void GraphMemoryReservations::place(std::uint64_t address, std::uint64_t size, int device) {
  std::lock_guard lock(mutex);
  auto [entry, inserted] = records.try_emplace(address, GraphAllocationRecord{size, device, 0, 0});
  if (!inserted && entry->second.size < size) {
    entry->second.size = size;
    entry->second.committed = 0;
  }
}

bool GraphMemoryReservations::hasRecord(std::uint64_t address) const {
  std::lock_guard lock(mutex);
  return records.contains(address);
}

GraphAllocationRecord GraphMemoryReservations::lookup(std::uint64_t address) {
  std::lock_guard lock(mutex);
  return records[address];
}

bool GraphMemoryReservations::commit(std::uint64_t address) {
  GraphAllocationRecord record;
  {
    std::lock_guard lock(mutex);
    auto found = records.find(address);
    if (found == records.end()) return false;
    if (found->second.committed) return true;
    record = found->second;
  }
  // Set-up and commits run without the table's mutex; the allocator keeps
  // its bitmap under its own.
  devices.largeAllocator(record.device).commitReservedRange(address, record.size);
  std::lock_guard lock(mutex);
  records[address].committed = 1;
  return true;
}

GraphFreeResult GraphMemoryReservations::freeOutsideGraphs(std::uint64_t address, GraphFreeStep step) {
  std::lock_guard lock(mutex);
  auto found = records.find(address);
  if (found == records.end() || !found->second.outstanding) return GraphFreeResult::notGraphMemory;
  GraphAllocationRecord& record = found->second;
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
  return GraphFreeResult::done;
}

bool GraphMemoryReservations::outstandingExtent(std::uint64_t address, std::uint64_t& start,
                                                std::uint64_t& size) const {
  std::lock_guard lock(mutex);
  // Keyed by start and few: a scan. Ranges of records may overlap (a range
  // reused by another graph), but only one of them is outstanding at a time.
  for (const auto& [base, record] : records)
    if (record.outstanding && address >= base && address - base < record.size) {
      start = base;
      size = record.size;
      return true;
    }
  return false;
}

void GraphMemoryReservations::setMarks(std::uint64_t address, bool outstanding, bool committed) {
  std::lock_guard lock(mutex);
  GraphAllocationRecord& record = records[address];
  record.outstanding = outstanding ? 1 : 0;
  record.committed = committed ? 1 : 0;
  record.claimed = 0;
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
  static ContextDevices devices;
  static GraphMemoryReservations reservations(devices);
  return reservations;
}

} // namespace quorvane
