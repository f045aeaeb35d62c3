// The order in which a graph's nodes are lowered, and the cycle test built
// on it.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include <llvm/ADT/SmallVector.h>

#include "graph/template_node.h"

namespace quorvane::Template {

using NodeOrder = llvm::SmallVector<const Node*, 64>;

/// Every node that a sink reaches through dependencies, once, after all its
/// dependencies: a depth-first walk backwards from each sink in turn. The
/// walk keeps its own stack, so a long chain costs heap, not call depth.
/// `nodeCount` only sizes the result.
QUORVANE_EXPORT NodeOrder topologicalOrder(std::span<const Node* const> sinks, std::size_t nodeCount);

/// An order with the result of the cycle test made on the same walk.
struct CheckedOrder {
  NodeOrder order;
  /// Every node is ordered and none lies on a cycle.
  bool acyclic = false;
};

/// The order of `topologicalOrder` from the nodes of `nodes` without
/// dependents, in the given order (the bake's order when `nodes` are a
/// graph's by local id), and whether `nodes` (all nodes of one graph) admit
/// an order in which every node follows all its dependencies.
/// A nonzero `idBound` promises that every node has a local id of its own
/// below it: the walk then marks nodes in a table indexed by local id
/// instead of a hashed set.
QUORVANE_EXPORT CheckedOrder checkedOrder(std::span<const Node* const> nodes, std::uint32_t idBound = 0);

/// `checkedOrder(nodes).order`.
QUORVANE_EXPORT NodeOrder orderFromSinks(std::span<const Node* const> nodes);

/// `checkedOrder(nodes).acyclic`.
QUORVANE_EXPORT bool isAcyclic(std::span<const Node* const> nodes);

} // namespace quorvane::Template
