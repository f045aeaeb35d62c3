#include "graph/graph_memory_arena.h"

namespace quorvane {

namespace {

constexpr std::uint64_t placementAlignment = 16;

} // namespace

GraphMemoryArena::~GraphMemoryArena() {
  // No record may name the arena once its ranges can be reserved again.
  table.forget(*this);
  for (const GraphMemoryReservations::Range& range : reservations) {
    try {
      table.unreserve(device, range.base);
    } catch (...) {
      // Kept reserved: the address space is lost, nothing else is.
    }
  }
}

GraphMemoryReservations::Range GraphMemoryArena::reserve(std::uint64_t size) {
  reservations.reserve(reservations.size() + 1);
  const GraphMemoryReservations::Range range = table.reserve(device, size, placementAlignment);
  reservations.push_back(range);
  return range;
}

} // namespace quorvane
