// Placement of a graph's memory-allocation nodes.
#pragma once

#include <quorvane/export.h>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>

namespace quorvane::Template {

class Node;

/// Filled as allocation and free nodes are added; a graph has memory nodes
/// exactly when the plan holds a device plan.
class QUORVANE_EXPORT GraphMemoryPlan {
public:
  using CloneMap = llvm::DenseMap<const Node*, Node*>;

  bool hasMemoryNodes() const noexcept { return devicePlanCount != 0; }
  /// This plan becomes `source`'s with every node translated through
  /// `cloneMap`.
  void copyFrom(const GraphMemoryPlan& source, const CloneMap& cloneMap) {
    (void)cloneMap;
    devicePlanCount = source.devicePlanCount;
  }

private:
  unsigned devicePlanCount = 0;
};

} // namespace quorvane::Template
