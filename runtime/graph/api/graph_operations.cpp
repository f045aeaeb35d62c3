/*
 * Implements the graph-level bodies shared by both APIs: creating, cloning and destroying template
 * graphs, finding a node's copy in a clone, reading ids and node types, writing a dot file, and
 * destroying one node. Each body resolves its handles with fromHandle and refuses bad input by
 * throwing ApiError, which the entry wrappers turn into each API's status. Graphs that hold memory
 * nodes can be neither cloned nor have a node destroyed.
 */
#include "graph/api/graph_operations.h"

#include <cstdint>
#include <memory>

#include "foundation/api_error.h"
#include "device_api/context_api_support.h"
#include "graph/dot_printer.h"
#include "graph/template_graph.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::Template::Graph;
using quorvane::Template::Node;

void graphCreate(CUgraph* graph, unsigned flags) {
  checkNotNull(graph, "pGraph");
  // Only a zero flags word is accepted; any set bit is refused before a graph is allocated, so a
  // refused call leaks nothing.
  if (flags != 0) throw ApiError(cudaErrorInvalidValue, "flags != 0");
  *graph = (new Graph)->handle();
}

void graphClone(CUgraph* clone, CUgraph source) {
  checkNotNull(clone, "pGraphClone");
  checkNotNull(source, "cudaOriginalGraph");
  const Graph& original = *Graph::fromHandle(source);
  // The memory-node test runs before Graph::clone, so a refused clone allocates nothing and leaves
  // *clone unwritten.
  if (original.hasMemoryNodes()) throw ApiError(cudaErrorInvalidValue, "Cannot clone a graph with memory nodes");
  *clone = Graph::clone(original).release()->handle();
}

void graphDestroy(CUgraph handle) {
  Graph* graph = Graph::fromHandle(handle);
  if (!graph) return;
  // Of two racing destroys one is refused.
  if (!quorvane::retireHandle(graph, quorvane::HandleKind::graph))
    quorvane::refuseHandle("graph", quorvane::HandleKind::graph);
  // The delete runs only after retireHandle has accepted the handle, so the losing caller of a
  // race never frees the graph a second time.
  delete graph;
}

void graphNodeFindInClone(CUgraphNode* node, CUgraphNode source, CUgraph clone) {
  checkNotNull(node, "pNode");
  checkNotNull(clone, "clonedGraph");
  Node* copy = Graph::fromHandle(clone)->findClone(Node::fromHandle(source));
  // findClone answers null both for a node that was not in the original and for one added after
  // cloning; both cases give the same error.
  if (!copy) throw ApiError(cudaErrorInvalidValue, "node not found in clone");
  *node = copy->handle();
}

void graphGetId(CUgraph graph, unsigned* id) {
  checkNotNull(graph, "graph");
  checkNotNull(id, "id");
  *id = Graph::fromHandle(graph)->getId();
}

void graphDebugDotPrint(CUgraph graph, const char* path, unsigned flags) {
  quorvane::Template::writeGraphDot(Graph::fromHandle(graph), path, flags);
}

void graphDestroyNode(CUgraphNode handle) {
  checkNotNull(handle, "n");
  Node* node = Node::fromHandle(handle);
  Graph& graph = *node->getGraph();
  if (graph.hasMemoryNodes())
    throw ApiError(cudaErrorInvalidValue, "Cannot destroy a node from graph with memory nodes.");
  graph.destroyNode(node);
}

void graphNodeGetType(CUgraphNode node, CUgraphNodeType* type) {
  checkNotNull(node, "node");
  checkNotNull(type, "type");
  *type = static_cast<CUgraphNodeType>(Node::fromHandle(node)->getType());
}

void graphNodeGetLocalId(CUgraphNode node, unsigned* id) {
  checkNotNull(id, "id");
  checkNotNull(node, "node");
  *id = Node::fromHandle(node)->getLocalId();
}

// The tools id is the node object's address, so it is unique among live nodes but can be reused
// once a node is freed.
void graphNodeGetToolsId(CUgraphNode node, unsigned long long* id) {
  checkNotNull(id, "id");
  checkNotNull(node, "node");
  *id = reinterpret_cast<std::uintptr_t>(Node::fromHandle(node));
}

} // namespace veldo::cuda
