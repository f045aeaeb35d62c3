// The map from the nodes of a graph to their copies in a clone of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <llvm/ADT/DenseMap.h>

#include <quorvane/export.h>

#include "graph/template_node.h"

namespace quorvane::Template {

/// Filled while a graph is cloned; read by the clone's edge and memory-plan
/// copies, and by searches for the copy of a node the application names.
/// Sources whose local ids are distinct and below a bound are placed by
/// local id: a clone then finds each neighbour's copy in a table it fills
/// and reads in about the same order, where a table hashed by address
/// spreads a large graph's lookups over megabytes.
class QUORVANE_EXPORT CloneMap {
public:
  /// Empties the map for the `nodeCount` nodes of a graph whose local ids
  /// are distinct and below `idBound`; 0 keys them by address instead.
  /// `sourceGraph` is that graph's id and `sourceNextLocalId` its next local
  /// id: every source is a node of it with a lower id.
  void reset(std::uint32_t idBound, std::size_t nodeCount, std::uint32_t sourceGraph,
             std::uint32_t sourceNextLocalId);
  void add(const Node* source, Node* copy);

  /// The copy of `source`, a node that still exists; null when it has none.
  Node* lookup(const Node* source) const {
    if (byId.empty()) return byAddress.lookup(source);
    const std::uint32_t id = source->getLocalId();
    return id < byId.size() && byId[id].source == source ? byId[id].copy : nullptr;
  }
  /// The copy of whatever `source` points at, compared by address only: it
  /// may be null or destroyed. The first search after an add indexes the
  /// map by address.
  Node* find(const Node* source) const;
  /// Whether `node`, a node that exists, may be a source of this map: a node
  /// of the source graph made before the clone. One made later, at the
  /// address of a source destroyed since, is not, though `find` matches it.
  bool mayBeSource(const Node& node) const;

private:
  struct Entry {
    const Node* source = nullptr;
    Node* copy = nullptr;
  };

  /// Indexed by the source's local id; empty when keyed by address.
  std::vector<Entry> byId;
  /// The map itself when `byId` is empty, else an index of it by address
  /// that `find` builds when `indexed` is false.
  mutable llvm::DenseMap<const Node*, Node*> byAddress;
  mutable bool indexed = true;
  std::uint32_t sourceGraph = 0;
  std::uint32_t sourceNextLocalId = 0;
};

} // namespace quorvane::Template
