// Placement of a graph's memory-allocation nodes: fixed addresses chosen
// when the nodes are added, reusing the range of an allocation whose free
// certainly runs first.
//
// Planning costs about the same per node however large the graph grows:
// a new allocation asks, for each range a free node released and no later
// allocation took, whether that free precedes it, with a walk back from the
// new node that stops at nodes too shallow to lie behind the free; a new free
// finds its allocation by address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

#include "memory/address_range_allocator.h"

namespace quorvane {
class GraphMemoryArena;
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
  GraphMemoryPlan();
  GraphMemoryPlan(const GraphMemoryPlan&) = delete;
  GraphMemoryPlan& operator=(const GraphMemoryPlan&) = delete;
  /// Drops the plan's hold on its arenas: the last holder gives their
  /// address space and memory back.
  ~GraphMemoryPlan();

  bool hasMemoryNodes() const noexcept { return !devicePlans.empty(); }

  /// Places `node` (added with its dependencies) and sets its address.
  /// Reserves fresh space in 4 GiB steps when no free range fits, also when
  /// the free total would suffice but is split. Code 1 in a child graph.
  void addAllocation(MemAllocNode& node, GraphMemoryReservations& reservations);
  /// Ties `node` (added with its dependencies and address) to the
  /// allocation it frees. Code 1 for a second free of one allocation, an
  /// address no graph allocated, or a child graph.
  void addFree(MemFreeNode& node, GraphMemoryReservations& reservations);
  /// This plan becomes `source`'s with every node translated through
  /// `cloneMap`; cloned free nodes point at their allocation's clone. The
  /// copy holds the same arenas.
  void copyFrom(const GraphMemoryPlan& source, const CloneMap& cloneMap);
  /// Before a launch: frees of allocations made elsewhere, then commits of
  /// this graph's allocations. Code 1 for a double free, or an allocation
  /// still outstanding from an earlier launch unless `freeOnLaunch`.
  void launch(GraphMemoryReservations& reservations, bool freeOnLaunch) const;

private:
  /// A free part of a device plan's space that a free node of this graph
  /// released: available only to nodes that free precedes.
  struct Released {
    std::uint64_t end;
    const MemFreeNode* release;
  };

  struct DevicePlan {
    std::uint32_t device;
    std::shared_ptr<GraphMemoryArena> arena;
    /// Over the device's region; free exactly where the arena reserved
    /// space that no allocation of the graph may still hold.
    AddressRangeAllocator space;
    /// Bytes free in `space`.
    std::uint64_t available = 0;
    /// By start; disjoint, each inside a free part of `space`.
    std::map<std::uint64_t, Released> released;
    llvm::SmallVector<MemFreeNode*, 6> frees;
    llvm::SmallVector<MemAllocNode*, 6> allocations;
  };

  DevicePlan& planFor(std::uint32_t device, GraphMemoryReservations& reservations);
  /// Whether a path of edges leads from `ancestor` to `node`. Edges added
  /// since a depth was cached may be missed, which only makes a range busy
  /// that could have been reused.
  bool precedes(const Node& ancestor, const Node& node);
  /// The length of the longest path of edges that ends at `node`, cached.
  std::uint32_t depthOf(const Node& node);
  /// Takes [start, end), now used, out of the released ranges.
  static void takeReleased(DevicePlan& plan, std::uint64_t start, std::uint64_t end);

  /// A cache of depthOf; a copy starts without one.
  llvm::DenseMap<const Node*, std::uint32_t> depths;
  /// Every allocation node of the graph at each placed address, in the
  /// order placed: only the last may be unfreed.
  llvm::DenseMap<std::uint64_t, llvm::SmallVector<MemAllocNode*, 1>> allocationsAt;
  llvm::SmallVector<std::unique_ptr<DevicePlan>, 1> devicePlans;
  /// The arenas of other graphs whose allocations this graph's free nodes
  /// free: their memory must outlive this graph's launches.
  llvm::SmallVector<std::shared_ptr<GraphMemoryArena>, 1> freedArenas;
};

} // namespace quorvane::Template
