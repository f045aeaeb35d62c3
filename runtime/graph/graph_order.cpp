#include "graph/graph_order.h"

#include <vector>

#include <llvm/ADT/DenseMap.h>

namespace quorvane::Template {

namespace {

/// Walk state of a node: not reached, on the walk's stack, ordered.
enum Mark : std::uint8_t { unseen = 0, open = 1, done = 2 };

/// Marks in a table indexed by local id: no hashing, one byte per node.
class IdMarks {
public:
  explicit IdMarks(std::uint32_t idBound) : marks(idBound, unseen) {}
  std::uint8_t& operator[](const Node* node) { return marks[node->getLocalId()]; }

private:
  std::vector<std::uint8_t> marks;
};

/// Marks for nodes whose local ids may repeat (a flattened copy).
class HashedMarks {
public:
  explicit HashedMarks(std::size_t nodeCount) { marks.reserve(static_cast<unsigned>(nodeCount)); }
  std::uint8_t& operator[](const Node* node) { return marks[node]; }

private:
  llvm::DenseMap<const Node*, std::uint8_t> marks;
};

struct Frame {
  const Node* node;
  Node::NodeSet::const_iterator next;
};

/// How many frames below the top a pop asks for: a frame resumes once the
/// walk behind its last dependency is done, and in a long chain that walk
/// has long since pushed the frame's node out of the cache.
constexpr std::size_t resumeDistance = 4;

void prefetchNode(const Node* node) noexcept {
  const auto* bytes = reinterpret_cast<const char*>(node);
  for (std::size_t offset = 0; offset < sizeof(Node); offset += 64)
    __builtin_prefetch(bytes + offset);
}

/// A node just pushed reads the id of each of its dependencies next: their
/// lines are asked for together instead of one after another.
void prefetchDependencies(const Node* node) noexcept {
  for (const Node* dependency : node->getDependencies())
    __builtin_prefetch(dependency);
}

/// The walk of `topologicalOrder`; also tells whether it met a node still
/// on its stack, that is a cycle.
template <class Marks>
NodeOrder walkFromSinks(std::span<const Node* const> sinks, std::size_t nodeCount, Marks& marks, bool& cycle) {
  NodeOrder order;
  if (nodeCount > order.capacity()) order.reserve(nodeCount);
  llvm::SmallVector<Frame, 64> stack;
  for (const Node* sink : sinks) {
    std::uint8_t& sinkMark = marks[sink];
    if (sinkMark != unseen) continue;
    sinkMark = open;
    stack.push_back({sink, sink->getDependencies().begin()});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const Node::NodeSet& dependencies = top.node->getDependencies();
      const Node* dependency = nullptr;
      while (top.next != dependencies.end()) {
        const Node* candidate = *top.next++;
        std::uint8_t& mark = marks[candidate];
        if (mark == unseen) {
          mark = open;
          dependency = candidate;
          break;
        }
        if (mark == open) cycle = true;
      }
      if (!dependency) {
        marks[top.node] = done;
        order.push_back(top.node);
        stack.pop_back();
        if (stack.size() > resumeDistance) prefetchNode(stack[stack.size() - 1 - resumeDistance].node);
        continue;
      }
      prefetchDependencies(dependency);
      stack.push_back({dependency, dependency->getDependencies().begin()});
    }
  }
  return order;
}

template <class Marks> CheckedOrder checkedWalk(std::span<const Node* const> nodes, Marks& marks) {
  llvm::SmallVector<const Node*, 64> sinks;
  for (const Node* node : nodes)
    if (node->getDependents().empty()) sinks.push_back(node);
  bool cycle = false;
  CheckedOrder result;
  result.order = walkFromSinks(sinks, nodes.size(), marks, cycle);
  result.acyclic = !cycle && result.order.size() == nodes.size();
  return result;
}

} // namespace

NodeOrder topologicalOrder(std::span<const Node* const> sinks, std::size_t nodeCount) {
  HashedMarks marks(nodeCount);
  bool cycle = false;
  return walkFromSinks(sinks, nodeCount, marks, cycle);
}

CheckedOrder checkedOrder(std::span<const Node* const> nodes, std::uint32_t idBound) {
  if (idBound != 0) {
    IdMarks marks(idBound);
    return checkedWalk(nodes, marks);
  }
  HashedMarks marks(nodes.size());
  return checkedWalk(nodes, marks);
}

NodeOrder orderFromSinks(std::span<const Node* const> nodes) { return checkedOrder(nodes).order; }

bool isAcyclic(std::span<const Node* const> nodes) { return checkedOrder(nodes).acyclic; }

} // namespace quorvane::Template
