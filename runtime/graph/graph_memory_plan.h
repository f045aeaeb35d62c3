// Placement of a graph's memory-allocation nodes: fixed addresses chosen
// when the nodes are added, reusing the range of an allocation whose free
// certainly runs first.
#pragma once

#include <cstdint>
#include <memory>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

#include "memory/address_range_allocator.h"

namespace quorvane {
class GraphMemoryReservations;
}

namespace quorvane::Template {

class CloneMap;
class Node;
class MemAllocNode;
class MemFreeNode;

/// A graph has memory nodes exactly when its plan holds a device plan.
class QUORVANE_EXPORT GraphMemoryPlan {
public:
  using Ancestors = llvm::SmallPtrSet<const Node*, 8>;

  GraphMemoryPlan();
  GraphMemoryPlan(const GraphMemoryPlan&) = delete;
  GraphMemoryPlan& operator=(const GraphMemoryPlan&) = delete;
  ~GraphMemoryPlan();

  bool hasMemoryNodes() const noexcept { return !devicePlans.empty(); }

  /// Places `node` (added with its dependencies) and sets its address.
  /// Reserves fresh space in 4 GiB steps when no free range fits, also when
  /// the free total would suffice but is split.
  void addAllocation(MemAllocNode& node, GraphMemoryReservations& reservations);
  /// Ties `node` (added with its dependencies and address) to the
  /// allocation it frees. Code 1 for a second free of one allocation or an
  /// address no graph allocated.
  void addFree(MemFreeNode& node, GraphMemoryReservations& reservations);
  /// This plan becomes `source`'s with every node translated through
  /// `cloneMap`; cloned free nodes point at their allocation's clone.
  void copyFrom(const GraphMemoryPlan& source, const CloneMap& cloneMap);
  /// Before a launch: frees of allocations made elsewhere, then commits of
  /// this graph's allocations. Code 1 for a double free, or an allocation
  /// still outstanding from an earlier launch unless `freeOnLaunch`.
  void launch(GraphMemoryReservations& reservations, bool freeOnLaunch) const;

private:
  struct DevicePlan {
    std::uint32_t device;
    AddressRangeAllocator space;
    llvm::SmallVector<MemFreeNode*, 6> frees;
    llvm::SmallVector<MemAllocNode*, 6> allocations;
  };

  DevicePlan& planFor(std::uint32_t device, GraphMemoryReservations& reservations);
  Ancestors memoryAncestors(const Node& node) const;

  llvm::DenseMap<const Node*, Ancestors> ancestorCache;
  llvm::SmallVector<std::unique_ptr<DevicePlan>, 1> devicePlans;
};

} // namespace quorvane::Template
