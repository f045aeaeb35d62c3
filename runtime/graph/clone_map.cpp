#include "graph/clone_map.h"

#include "graph/template_graph.h"

namespace quorvane::Template {

void CloneMap::reset(std::uint32_t idBound, std::size_t nodeCount, std::uint32_t sourceGraph,
                     std::uint32_t sourceNextLocalId) {
  this->sourceGraph = sourceGraph;
  this->sourceNextLocalId = sourceNextLocalId;
  byAddress.clear();
  byId.assign(idBound, Entry{});
  if (idBound == 0) byAddress.reserve(static_cast<unsigned>(nodeCount));
  indexed = idBound == 0;
}

void CloneMap::add(const Node* source, Node* copy) {
  if (byId.empty()) {
    byAddress[source] = copy;
    return;
  }
  byId[source->getLocalId()] = {source, copy};
  indexed = false;
}

Node* CloneMap::find(const Node* source) const {
  if (!indexed) {
    byAddress.clear();
    for (const Entry& entry : byId)
      if (entry.source) byAddress[entry.source] = entry.copy;
    indexed = true;
  }
  return byAddress.lookup(source);
}

bool CloneMap::mayBeSource(const Node& node) const {
  // Graph ids are never reused, and a graph's local ids only grow: a node
  // made after the clone has an id at or above the one the clone saw next.
  return node.getGraph() && node.getGraph()->getId() == sourceGraph && node.getLocalId() < sourceNextLocalId;
}

} // namespace quorvane::Template
