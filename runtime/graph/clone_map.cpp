#include "graph/clone_map.h"

namespace quorvane::Template {

void CloneMap::reset(std::uint32_t idBound, std::size_t nodeCount) {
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

} // namespace quorvane::Template
