/*
 * Renders a template graph, and every child graph its subgraph nodes reach, as Graphviz DOT text
 * with one dashed cluster per graph, and can write that text to a file. A worklist with a seen set
 * visits each graph once, appending children as their subgraph nodes are printed. Each cluster
 * lists its nodes in bake order, then all its edges, which are gathered in a side buffer. Node
 * names combine graph id and local id, so each edge names the same node the cluster declared.
 */
#include "graph/dot_printer.h"

#include <fstream>
#include <sstream>

#include <llvm/ADT/SmallPtrSet.h>

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "graph/graph_order.h"
#include "graph/node_kinds.h"

namespace quorvane::Template {

namespace {

// When set in the caller's flags, this bit turns every other flag on.
constexpr std::uint32_t verboseFlag = 1;
constexpr std::uint32_t handlesFlag = 0x400;

std::string nodeName(std::uint32_t graphId, const Node& node) {
  return "\"graph_" + std::to_string(graphId) + "_node_" + std::to_string(node.getLocalId()) + "\"";
}

/// The bake's order (from the sinks by local id), or local-id order when a
/// cycle keeps nodes out of it.
SortedNodes printOrder(const Graph& graph) {
  SortedNodes sorted = graph.sortedNodes();
  NodeOrder order = graph.lowerOrder();
  // A lowering order shorter than the node list means a cycle left nodes out, so all nodes are
  // printed in local-id order instead.
  if (order.size() != sorted.size()) return sorted;
  SortedNodes result;
  result.reserve(order.size());
  for (const Node* node : order)
    result.push_back(const_cast<Node*>(node));
  return result;
}

void printLabel(std::ostream& out, const Node& node, std::size_t topoId, std::uint32_t flags) {
  std::string name = node.dotName(flags != 0);
  // With flags 0 the label is plain: the local id and the node's name, or its type name when it
  // has none. Any flag gives a record label with fields.
  if (flags == 0) {
    out << node.getLocalId() << "\n" << (name.empty() ? node.typeName() : name) << "\n";
    return;
  }
  out << "{" << node.typeName() << "\n| {ID | " << node.getLocalId() << " (topoId: " << topoId << ")";
  if (!name.empty()) out << "| " << name;
  out << "}\n";
  if (flags & handlesFlag) out << "| {node handle | " << static_cast<const void*>(&node) << "}\n";
  std::string details = node.dotDetails(flags);
  if (!details.empty()) out << "| {" << details << "}\n";
  out << "}\n";
}

void printCluster(std::ostream& out, const Graph& graph, std::uint32_t flags,
                  llvm::SmallVectorImpl<const Graph*>& pending, llvm::SmallPtrSetImpl<const Graph*>& seen) {
  const std::uint32_t id = graph.getId();
  std::ostringstream edges;
  out << "subgraph cluster_" << id << " {\n"
      << "label=\"graph_" << id << "\" graph[style=\"dashed\"];\n";
  SortedNodes order = printOrder(graph);
  for (std::size_t topoId = 0; topoId < order.size(); ++topoId) {
    const Node& node = *order[topoId];
    // A child graph is queued only the first time it is seen, so a child shared by several
    // subgraph nodes gets one cluster.
    if (node.getType() == NodeType::subgraph)
      if (const Graph* child = static_cast<const SubgraphNode&>(node).getChild())
        if (seen.insert(child).second) pending.push_back(child);
    const std::string name = nodeName(id, node);
    // The record shape is used whenever any flag is set, because the label then uses record field
    // syntax.
    out << name << "[style=\"solid\" shape=\"" << (flags != 0 ? "record" : node.dotShape()) << "\" label=\"";
    printLabel(out, node, topoId, flags);
    out << "\"];\n\n";
    // Edges go into a separate buffer so that they follow every node declaration of the cluster.
    for (const Node* dependency : node.getDependencies())
      edges << nodeName(id, *dependency) << " -> " << name << ";\n";
  }
  out << edges.str() << "}\n";
}

} // namespace

std::string composeGraphDot(const Graph& graph, std::uint32_t flags) {
  if (flags & verboseFlag) flags = ~0u;
  std::ostringstream out;
  out << "digraph dot {\n";
  llvm::SmallVector<const Graph*, 4> pending{&graph};
  llvm::SmallPtrSet<const Graph*, 4> seen{&graph};
  for (std::size_t next = 0; next < pending.size(); ++next)
    printCluster(out, *pending[next], flags, pending, seen);
  out << "}\n";
  // A failed string stream is reported as cudaErrorOperatingSystem, which writeGraphDot rewords
  // with the path.
  if (!out) throw veldo::ErrorCodeException<cudaError>(cudaErrorOperatingSystem, "composing the DOT text failed");
  return out.str();
}

void writeGraphDot(const Graph* graph, const char* path, std::uint32_t flags) {
  using Error = veldo::ErrorCodeException<cudaError>;
  if (!path) throw Error(cudaErrorInvalidValue, "`%s` is null", "path");
  if (!graph) throw Error(cudaErrorInvalidValue, "`%s` is null", "graph");
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file) throw Error(cudaErrorOperatingSystem, "failed to open path: %s", path);
  std::string text;
  try {
    text = composeGraphDot(*graph, flags);
  } catch (const Error& error) {
    // Only composition failures are reworded as write failures naming the path; other errors
    // propagate unchanged.
    if (error.code != cudaErrorOperatingSystem) throw;
    throw Error(cudaErrorOperatingSystem, "cudaGraphDebugDotPrint: write failed: %s", path);
  }
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace quorvane::Template
