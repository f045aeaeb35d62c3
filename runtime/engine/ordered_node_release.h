// References to many scheduler nodes, dropped in a known order.
#pragma once

#include <cstddef>
#include <vector>

#include <quorvane/export.h>

#include "engine/node.h"

namespace quorvane::Graph {

/// Holds a reference to each node added and drops them last added first,
/// asking for each node's lines and then its dependency list well before it
/// goes. Released down its dependency chains instead, a large web of nodes
/// stalls on one scattered node, list and count after another; here the
/// misses of the nodes ahead overlap.
///
/// Add each node after its dependencies: each release is then the node's
/// last once the other holders are gone, and clears it right away.
class QUORVANE_EXPORT OrderedNodeRelease {
public:
  OrderedNodeRelease() = default;
  OrderedNodeRelease(const OrderedNodeRelease&) = delete;
  OrderedNodeRelease& operator=(const OrderedNodeRelease&) = delete;
  ~OrderedNodeRelease() { releaseAll(); }

  void reserve(std::size_t count) { held.reserve(count); }
  void add(Node* node) { held.emplace_back(node); }
  /// Drops every reference, last added first.
  void releaseAll() noexcept;

private:
  std::vector<NodePtr> held;
};

} // namespace quorvane::Graph
