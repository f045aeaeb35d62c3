// Graphs built for the entry-point tests: empty nodes through the template,
// host nodes that count their calls, and the error log of the API frames.
#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <quorvane/library_context.h>

#include "graph/graph_memory_reservations.h"
#include "graph/node_creation.h"
#include "graph_test_support.h"

namespace quorvane::Template::test {

inline std::uint32_t logPosition() { return LibraryContext::get(false)->errorLog.current(); }

inline std::string loggedSince(std::uint32_t position) {
  std::ostringstream out;
  LibraryContext::get(false)->errorLog.dumpToStream(position, out);
  return out.str();
}

inline Graph* graphOf(CUgraph handle) { return Graph::fromHandle(handle); }

/// A host node adding 1 to `*counter` at each launch.
inline HostFunctionNode* addCounter(Graph& graph, std::atomic<int>* counter,
                                    std::initializer_list<Node*> dependencies = {}) {
  auto* node = graph.adopt(std::make_unique<HostFunctionNode>(&graph));
  cudaHostNodeParams params{[](void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }, counter};
  node->setParams(&params);
  for (Node* dependency : dependencies)
    Node::addDependency(*node, *dependency);
  return node;
}

/// A graph whose memory plan holds one allocation on device 0.
inline CUgraph graphWithMemoryNode() {
  CUgraph handle = nullptr;
  cuGraphCreate(&handle, 0);
  cudaMemAllocNodeParams params{};
  params.poolProps.allocType = cudaMemAllocationTypePinned;
  params.poolProps.location.type = cudaMemLocationTypeDevice;
  params.bytesize = 4096;
  addMemAllocNode(*graphOf(handle), nullptr, 0, &params, graphMemoryReservations());
  return handle;
}

inline std::vector<CUgraphNode> handles(std::initializer_list<Node*> nodes) {
  std::vector<CUgraphNode> result;
  for (Node* node : nodes)
    result.push_back(node ? node->handle() : nullptr);
  return result;
}

} // namespace quorvane::Template::test
