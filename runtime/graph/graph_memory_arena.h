// The device address space one graph places its allocations in on one
// device, and the memory its launches commit there. The graph, every copy
// of it (executable graphs and their working copies), every graph whose
// free nodes free its allocations and every allocation its launches leave
// outstanding hold the arena; the last of them gives the reservations and
// their memory back, so that graphs made and destroyed in a loop neither
// run out of address space nor keep memory.
#pragma once

#include <cstdint>
#include <memory>

#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

#include "graph/graph_memory_reservations.h"

namespace quorvane {

class QUORVANE_EXPORT GraphMemoryArena : public std::enable_shared_from_this<GraphMemoryArena> {
public:
  GraphMemoryArena(GraphMemoryReservations& table, int device) : table(table), device(device) {}
  GraphMemoryArena(const GraphMemoryArena&) = delete;
  GraphMemoryArena& operator=(const GraphMemoryArena&) = delete;
  /// Forgets the records placed here, then gives back every reservation
  /// with the blocks committed in it. Never throws: a reservation the
  /// allocator refuses to give back stays reserved.
  ~GraphMemoryArena();

  /// Fresh space of at least `size` bytes (in 4 GiB steps). Only the thread
  /// that plans the graph calls it.
  GraphMemoryReservations::Range reserve(std::uint64_t size);

  int getDevice() const noexcept { return device; }
  GraphMemoryReservations& getTable() const noexcept { return table; }

private:
  friend class GraphMemoryReservations;

  GraphMemoryReservations& table;
  const int device;
  llvm::SmallVector<GraphMemoryReservations::Range, 1> reservations;
  /// Addresses with a record placed by this arena; guarded by the table's
  /// mutex.
  llvm::SmallVector<std::uint64_t, 8> placed;
};

} // namespace quorvane
