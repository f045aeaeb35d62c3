// Host-function, event-record, event-wait, child-graph and empty nodes of
// both APIs: added, read and changed on templates and executable graphs.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "graph/api/graph_api_call.h"
#include "graph/api/node_operations.h"

namespace veldo::cuda {

using quorvane::Template::EventRecordNode;
using quorvane::Template::EventWaitNode;
using quorvane::Template::Graph;
using quorvane::Template::HostFunctionNode;
using quorvane::Template::SubgraphNode;

// Host-node records are passed between the two APIs by reinterpret, and this size check is what
// ties their layouts.
static_assert(sizeof(CUDA_HOST_NODE_PARAMS) == sizeof(cudaHostNodeParams));

void graphAddHostNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                      const cudaHostNodeParams* params) {
  // The runtime record type is the one the shared template takes; driver entries reach it through
  // runtimeLayout.
  addNodeWithParams<HostFunctionNode>(output, graph, dependencies, count, params);
}

void graphHostNodeSetParams(CUgraphNode node, const cudaHostNodeParams* params) {
  setNodeParams<HostFunctionNode>(node, params);
}

void graphExecHostNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaHostNodeParams* params) {
  setExecNodeParams<HostFunctionNode>(exec, node, params);
}

void graphAddChildGraphNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                            CUgraph child) {
  // addGraphNode receives a factory that builds the node for the target graph; the child's checks
  // run inside it, at the point the node is built.
  addGraphNode<SubgraphNode>(output, graph, dependencies, count, [&](Graph& target) {
    checkNotNull(child, "childGraph");
    // checkChild can refuse the child graph before any clone is made.
    SubgraphNode::checkChild(*Graph::fromHandle(child));
    // Cloned before the node exists: a graph made its own child gets its
    // earlier nodes only.
    return std::make_unique<SubgraphNode>(&target, Graph::clone(*Graph::fromHandle(child)));
  });
}

void graphChildGraphNodeSetParams(CUgraphNode node, CUgraph child) {
  // The node handle is resolved before the child pointer is checked.
  SubgraphNode* subgraph = SubgraphNode::fromHandle(node);
  checkNotNull(child, "childGraph");
  subgraph->setChild(*Graph::fromHandle(child));
}

void graphExecChildGraphNodeSetParams(CUgraphExec exec, CUgraphNode node, CUgraph child) {
  checkNotNull(exec, "hGraphExec");
  checkNotNull(child, "childGraph");
  // The exec handle and child are checked first; changeExecNode then applies the new child to the
  // executable graph's copy of the node, leaving the template node unchanged.
  changeExecNode<SubgraphNode>(exec, node, [&](SubgraphNode& copy) { copy.setChild(*Graph::fromHandle(child)); });
}

void graphAddEmptyNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count) {
  // An empty node carries nothing but its graph, so its factory has no checks of its own.
  addGraphNode<quorvane::Template::EmptyNode>(output, graph, dependencies, count, [](Graph& target) {
    return std::make_unique<quorvane::Template::EmptyNode>(&target);
  });
}

namespace {

template <class T>
void addEventNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                  CUevent event) {
  // The output pointer is checked here, before addGraphNode runs, so a null output is refused even
  // when the event is also bad.
  checkNotNull(output, "graphNode");
  // The check runs only when dependencies is null with a non-zero count, so it always refuses
  // then, naming the parameter; a null array with a zero count is accepted.
  if (!dependencies && count) checkNotNull(dependencies, "dependencies");
  addGraphNode<T>(output, graph, dependencies, count, [&](Graph& target) {
    checkNotNull(event, "event");
    // Beyond being non-null, the handle must be a known event handle, or the add is refused.
    quorvane::checkHandle<CUevent_st>(event, "event");
    return std::make_unique<T>(&target, event);
  });
}

template <class T> void graphEventNodeGetEvent(CUgraphNode node, CUevent* event) {
  // Only the output is checked here; the node handle is resolved by T::fromHandle.
  checkNotNull(event, "event");
  *event = T::fromHandle(node)->event;
}

void graphHostNodeGetParams(CUgraphNode node, cudaHostNodeParams* params) {
  checkNotNull(params, "pNodeParams");
  const HostFunctionNode* host = HostFunctionNode::fromHandle(node);
  // Only fn and userData are copied, so the caller's record receives exactly these two fields.
  params->fn = host->fn;
  params->userData = host->userData;
}

void graphChildGraphNodeGetGraph(CUgraphNode node, CUgraph* graph) {
  checkNotNull(graph, "pGraph");
  *graph = SubgraphNode::fromHandle(node)->getChild()->handle();
}

} // namespace

void graphAddEventRecordNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                             CUevent event) {
  // Record and wait nodes share the add path and differ only in the node type built.
  addEventNode<EventRecordNode>(output, graph, dependencies, count, event);
}

void graphAddEventWaitNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                           CUevent event) {
  // Wait nodes take the same event checks as record nodes.
  addEventNode<EventWaitNode>(output, graph, dependencies, count, event);
}

} // namespace veldo::cuda

// One body per pair; the driver and runtime parameter layouts are equal.
#define QUORVANE_NODE_ENTRY_PAIR(driverName, runtimeName, driverParams, runtimeParams, ...)                   \
  QUORVANE_EXPORT CUresult driverName driverParams {                                                         \
    return veldo::cuda::driverCall(#driverName, [&] { __VA_ARGS__; });                                       \
  }                                                                                                          \
  QUORVANE_EXPORT cudaError_t runtimeName runtimeParams {                                                    \
    return veldo::cuda::runtimeCall(#runtimeName, [&] { __VA_ARGS__; });                                     \
  }

// The four leading parameters that every add-node entry shares; each entry appends its
// node-specific tail.
#define QUORVANE_ADD_NODE_PARAMS(...)                                                                        \
  (CUgraphNode * pGraphNode, CUgraph graph, const CUgraphNode* pDependencies, size_t numDependencies,          \
   __VA_ARGS__)

namespace {

using namespace veldo::cuda;

// These overloads let one macro body accept either API's record: a driver record is reinterpreted
// to the runtime layout, and a runtime record passes through unchanged.
const cudaHostNodeParams* runtimeLayout(const CUDA_HOST_NODE_PARAMS* params) {
  return reinterpret_cast<const cudaHostNodeParams*>(params);
}
cudaHostNodeParams* runtimeLayout(CUDA_HOST_NODE_PARAMS* params) {
  return reinterpret_cast<cudaHostNodeParams*>(params);
}
const cudaHostNodeParams* runtimeLayout(const cudaHostNodeParams* params) { return params; }
cudaHostNodeParams* runtimeLayout(cudaHostNodeParams* params) { return params; }

} // namespace

extern "C" {

// Host-node entries pass their record through runtimeLayout so the driver and runtime forms reach
// the same runtime-typed body.
QUORVANE_NODE_ENTRY_PAIR(cuGraphAddHostNode, cudaGraphAddHostNode,
                         QUORVANE_ADD_NODE_PARAMS(const CUDA_HOST_NODE_PARAMS* pNodeParams),
                         QUORVANE_ADD_NODE_PARAMS(const cudaHostNodeParams* pNodeParams),
                         graphAddHostNode(pGraphNode, graph, pDependencies, numDependencies,
                                          runtimeLayout(pNodeParams)))
QUORVANE_NODE_ENTRY_PAIR(cuGraphHostNodeSetParams, cudaGraphHostNodeSetParams,
                         (CUgraphNode node, const CUDA_HOST_NODE_PARAMS* pNodeParams),
                         (cudaGraphNode_t node, const cudaHostNodeParams* pNodeParams),
                         graphHostNodeSetParams(node, runtimeLayout(pNodeParams)))
QUORVANE_NODE_ENTRY_PAIR(cuGraphExecHostNodeSetParams, cudaGraphExecHostNodeSetParams,
                         (CUgraphExec hGraphExec, CUgraphNode node, const CUDA_HOST_NODE_PARAMS* pNodeParams),
                         (cudaGraphExec_t hGraphExec, cudaGraphNode_t node, const cudaHostNodeParams* pNodeParams),
                         graphExecHostNodeSetParams(hGraphExec, node, runtimeLayout(pNodeParams)))
QUORVANE_NODE_ENTRY_PAIR(cuGraphHostNodeGetParams, cudaGraphHostNodeGetParams,
                         (CUgraphNode node, CUDA_HOST_NODE_PARAMS* pNodeParams),
                         (cudaGraphNode_t node, cudaHostNodeParams* pNodeParams),
                         graphHostNodeGetParams(node, runtimeLayout(pNodeParams)))

QUORVANE_NODE_ENTRY_PAIR(cuGraphAddEventRecordNode, cudaGraphAddEventRecordNode,
                         QUORVANE_ADD_NODE_PARAMS(CUevent event), QUORVANE_ADD_NODE_PARAMS(cudaEvent_t event),
                         graphAddEventRecordNode(pGraphNode, graph, pDependencies, numDependencies, event))
QUORVANE_NODE_ENTRY_PAIR(cuGraphAddEventWaitNode, cudaGraphAddEventWaitNode,
                         QUORVANE_ADD_NODE_PARAMS(CUevent event), QUORVANE_ADD_NODE_PARAMS(cudaEvent_t event),
                         graphAddEventWaitNode(pGraphNode, graph, pDependencies, numDependencies, event))
QUORVANE_NODE_ENTRY_PAIR(cuGraphEventRecordNodeGetEvent, cudaGraphEventRecordNodeGetEvent,
                         (CUgraphNode node, CUevent* event), (cudaGraphNode_t node, cudaEvent_t* event),
                         graphEventNodeGetEvent<EventRecordNode>(node, event))
QUORVANE_NODE_ENTRY_PAIR(cuGraphEventWaitNodeGetEvent, cudaGraphEventWaitNodeGetEvent,
                         (CUgraphNode node, CUevent* event), (cudaGraphNode_t node, cudaEvent_t* event),
                         graphEventNodeGetEvent<EventWaitNode>(node, event))
QUORVANE_NODE_ENTRY_PAIR(cuGraphEventRecordNodeSetEvent, cudaGraphEventRecordNodeSetEvent,
                         (CUgraphNode node, CUevent event), (cudaGraphNode_t node, cudaEvent_t event),
                         graphEventNodeSetEvent<EventRecordNode>(node, event))
QUORVANE_NODE_ENTRY_PAIR(cuGraphEventWaitNodeSetEvent, cudaGraphEventWaitNodeSetEvent,
                         (CUgraphNode node, CUevent event), (cudaGraphNode_t node, cudaEvent_t event),
                         graphEventNodeSetEvent<EventWaitNode>(node, event))
QUORVANE_NODE_ENTRY_PAIR(cuGraphExecEventRecordNodeSetEvent, cudaGraphExecEventRecordNodeSetEvent,
                         (CUgraphExec hGraphExec, CUgraphNode node, CUevent event),
                         (cudaGraphExec_t hGraphExec, cudaGraphNode_t node, cudaEvent_t event),
                         graphExecEventNodeSetEvent<EventRecordNode>(hGraphExec, node, event))
QUORVANE_NODE_ENTRY_PAIR(cuGraphExecEventWaitNodeSetEvent, cudaGraphExecEventWaitNodeSetEvent,
                         (CUgraphExec hGraphExec, CUgraphNode node, CUevent event),
                         (cudaGraphExec_t hGraphExec, cudaGraphNode_t node, cudaEvent_t event),
                         graphExecEventNodeSetEvent<EventWaitNode>(hGraphExec, node, event))

QUORVANE_NODE_ENTRY_PAIR(cuGraphAddChildGraphNode, cudaGraphAddChildGraphNode,
                         QUORVANE_ADD_NODE_PARAMS(CUgraph childGraph),
                         QUORVANE_ADD_NODE_PARAMS(cudaGraph_t childGraph),
                         graphAddChildGraphNode(pGraphNode, graph, pDependencies, numDependencies, childGraph))
QUORVANE_NODE_ENTRY_PAIR(cuGraphChildGraphNodeGetGraph, cudaGraphChildGraphNodeGetGraph,
                         (CUgraphNode node, CUgraph* pGraph), (cudaGraphNode_t node, cudaGraph_t* pGraph),
                         graphChildGraphNodeGetGraph(node, pGraph))
QUORVANE_NODE_ENTRY_PAIR(cuGraphExecChildGraphNodeSetParams, cudaGraphExecChildGraphNodeSetParams,
                         (CUgraphExec hGraphExec, CUgraphNode node, CUgraph childGraph),
                         (cudaGraphExec_t hGraphExec, cudaGraphNode_t node, cudaGraph_t childGraph),
                         graphExecChildGraphNodeSetParams(hGraphExec, node, childGraph))

QUORVANE_NODE_ENTRY_PAIR(cuGraphAddEmptyNode, cudaGraphAddEmptyNode,
                         (CUgraphNode * pGraphNode, CUgraph graph, const CUgraphNode* pDependencies,
                          size_t numDependencies),
                         (cudaGraphNode_t * pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                          size_t numDependencies),
                         graphAddEmptyNode(pGraphNode, graph, pDependencies, numDependencies))

} // extern "C"
