#include "engine/ordered_node_release.h"

#include "foundation/write_prefetch.h"

namespace quorvane::Graph {

namespace {

/// How many releases ahead a node's lines are asked for, and (once they
/// arrived) the dependency list they point at.
constexpr std::size_t nodeDistance = 16;
constexpr std::size_t listDistance = 8;

} // namespace

void OrderedNodeRelease::releaseAll() noexcept {
  for (std::size_t left = held.size(); left > 0; --left) {
    const std::size_t i = left - 1;
    if (i >= nodeDistance) prefetchObjectForWrite(held[i - nodeDistance].get(), sizeof(Node));
    if (i >= listDistance) {
      const std::vector<Dependency>& dependencies = held[i - listDistance]->dependencies;
      if (!dependencies.empty())
        prefetchObjectForWrite(dependencies.data(), dependencies.size() * sizeof(Dependency));
    }
    held[i].reset();
  }
  held.clear();
}

} // namespace quorvane::Graph
