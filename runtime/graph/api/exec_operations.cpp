// Instantiating, updating, launching and destroying executable graphs.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "foundation/library_context_access.h"
#include "device_api/context_api_support.h"
#include "engine/api/stream_handle.h"
#include "graph/api/graph_operations.h"
#include "graph/executable_graph.h"
#include "graph/graph_order.h"
#include "graph/node_kinds.h"
#include "graph/stream_capture.h"

namespace veldo::cuda {

using quorvane::Template::Graph;
using quorvane::Template::Node;

namespace {

constexpr std::uint32_t useNodePriorityFlag = CUDA_GRAPH_INSTANTIATE_FLAG_USE_NODE_PRIORITY;

/// CUDA_GRAPHS_USE_NODE_PRIORITY, when set, decides the node-priority flag.
std::uint32_t withPriorityOverride(std::uint32_t flags) {
  const std::optional<bool>& priority = quorvane::libraryContext()->graphNodePriority;
  if (!priority) return flags;
  return *priority ? flags | useNodePriorityFlag : flags & ~useNodePriorityFlag;
}

/// The result of an instantiation whose copy was refused after the graph
/// itself passed the cycle check: a cycle in a child graph, at any depth, is
/// a fault of structure too. Only failures pay for this walk.
std::uint32_t refusedCopyResult(const Graph& graph) {
  llvm::SmallVector<const Graph*, 4> pending{&graph};
  while (!pending.empty()) {
    const Graph* next = pending.pop_back_val();
    const quorvane::Template::SortedNodes nodes = next->sortedNodes();
    if (!quorvane::Template::isAcyclic(std::span<const Node* const>(nodes.data(), nodes.size())))
      return CUDA_GRAPH_INSTANTIATE_INVALID_STRUCTURE;
    for (const Node* node : nodes)
      if (node->getType() == quorvane::Template::NodeType::subgraph)
        if (const Graph* child = static_cast<const quorvane::Template::SubgraphNode*>(node)->getChild())
          pending.push_back(child);
  }
  return CUDA_GRAPH_INSTANTIATE_ERROR;
}

} // namespace

void graphInstantiate(CUgraphExec* exec, CUgraph handle, CUDA_GRAPH_INSTANTIATE_PARAMS* params) {
  checkNotNull(params, "instantiateParams");
  checkNotNull(exec, "pGraphExec");
  checkNotNull(handle, "graph");
  const Graph& graph = *Graph::fromHandle(handle);
  // Only the low word of the flags is kept; the upload stream is checked
  // but not used: the first launch on a stream prepares the graph for it.
  checkStreamHandle(params->hUploadStream);
  const auto flags = static_cast<std::uint32_t>(params->flags);
  params->hErrNode_out = nullptr;
  std::uint32_t result = CUDA_GRAPH_INSTANTIATE_ERROR;
  CUgraphExec_st* made = nullptr;
  try {
    graph.checkAcyclic(&result);
    made = new CUgraphExec_st(graph, withPriorityOverride(flags));
  } catch (...) {
    if (result == CUDA_GRAPH_INSTANTIATE_SUCCESS) result = refusedCopyResult(graph);
    params->result_out = static_cast<CUgraphInstantiateResult>(result);
    throw;
  }
  params->result_out = CUDA_GRAPH_INSTANTIATE_SUCCESS;
  *exec = made;
}

void graphInstantiate(CUgraphExec* exec, CUgraph graph, unsigned long long flags) {
  CUDA_GRAPH_INSTANTIATE_PARAMS params{flags, nullptr, nullptr, CUDA_GRAPH_INSTANTIATE_SUCCESS};
  graphInstantiate(exec, graph, &params);
}

void graphExecGetFlags(CUgraphExec exec, cuuint64_t* flags) {
  checkNotNull(exec, "graphExec");
  checkNotNull(flags, "flags");
  *flags = CUgraphExec_st::fromHandle(exec)->getFlags();
}

void graphExecUpdate(CUgraphExec exec, CUgraph graph, CUgraphExecUpdateResultInfo* resultInfo) {
  checkNotNull(exec, "ge");
  checkNotNull(graph, "g");
  if (resultInfo) *resultInfo = {CU_GRAPH_EXEC_UPDATE_ERROR, nullptr, nullptr};
  // A refused graph (a cycle) leaves the executable graph as it was.
  CUgraphExec_st::fromHandle(exec)->update(*Graph::fromHandle(graph), *quorvane::libraryContext()->scheduler);
  if (resultInfo) resultInfo->result = CU_GRAPH_EXEC_UPDATE_SUCCESS;
}

void graphLaunch(CUgraphExec handle, CUstream streamHandle) {
  checkNotNull(handle, "graphExec");
  CUgraphExec_st* exec = CUgraphExec_st::fromHandle(handle);
  quorvane::Stream& stream = resolveStream(streamHandle);
  if (stream.isCapturing()) {
    quorvane::Template::SubgraphNode::checkChild(exec->getGraph());
    std::unique_ptr<Graph> child = Graph::clone(exec->getGraph());
    quorvane::appendCapturedNode(stream, [&](Graph& graph) -> std::unique_ptr<Node> {
      return std::make_unique<quorvane::Template::SubgraphNode>(&graph, std::move(child));
    });
    return;
  }
  quorvane::StreamWork work = exec->prepareLaunch(&stream, stream.getScheduler(), stream.serial, &stream);
  // An exit with an event makes that event the stream's last: taken before
  // enqueue hands the exit on, it need not be read back under the stream's
  // lock.
  quorvane::Graph::EventPtr exitEvent = work.exit ? work.exit->event : nullptr;
  stream.enqueue(work);
  exec->launched(exitEvent ? std::move(exitEvent) : stream.readLastEvent());
}

void graphUpload(CUgraphExec exec, CUstream stream) {
  checkNotNull(exec, "hGraphExec");
  CUgraphExec_st::fromHandle(exec);
  checkStreamHandle(stream);
}

void graphExecDestroy(CUgraphExec exec) {
  checkNotNull(exec, "ge");
  // Of two racing destroys one is refused.
  if (!quorvane::retireHandle(CUgraphExec_st::fromHandle(exec), quorvane::HandleKind::executableGraph))
    quorvane::refuseHandle("hGraphExec", quorvane::HandleKind::executableGraph);
  CUgraphExec_st::destroy(exec, *quorvane::libraryContext()->scheduler);
}

} // namespace veldo::cuda
