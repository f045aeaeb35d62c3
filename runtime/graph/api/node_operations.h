// The bodies of the graph-node entry points of both APIs: adding nodes of
// each kind, reading and changing their parameters on templates and on
// executable graphs. Each refused call changes nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "device_api/context_api_support.h"
#include "engine/cuda_event.h"
#include "graph/executable_graph.h"
#include "graph/node_creation.h"
#include "graph/node_kinds.h"

namespace veldo::cuda {

/// The add protocol: the common argument checks, then `setUp` on a node of
/// the graph that is not yet part of it (the kind's own checks); only when
/// both pass is the node numbered, inserted, written out and linked.
template <class T, class SetUp>
T* addGraphNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                SetUp&& setUp) {
  using quorvane::Template::Graph;
  quorvane::Template::checkAddNodeArguments(output, Graph::fromHandle(graph), dependencies, count);
  std::unique_ptr<T> node = setUp(*Graph::fromHandle(graph));
  T* added = quorvane::Template::addNode(*Graph::fromHandle(graph), std::move(node), dependencies, count);
  *output = added->handle();
  return added;
}

/// Adds a node of kind `T` whose own `setParams` checks and stores `params`.
template <class T, class Params>
void addNodeWithParams(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                       const Params* params) {
  addGraphNode<T>(output, graph, dependencies, count, [&](quorvane::Template::Graph& target) {
    auto node = std::make_unique<T>(&target);
    node->setParams(params);
    return node;
  });
}

/// The template node as kind `T`, then its `setParams`.
template <class T, class Params> void setNodeParams(CUgraphNode node, const Params* params) {
  T::fromHandle(node)->setParams(params);
}

/// A change of the executable graph's copy of a template node of kind `T`:
/// a null executable graph, the node's kind, its copy; the bake is dropped
/// once `change` succeeded.
template <class T, class Change> void changeExecNode(CUgraphExec exec, CUgraphNode node, Change&& change) {
  checkNotNull(exec, "hGraphExec");
  CUgraphExec_st::fromHandle(exec)->changeNode<T>(quorvane::Template::Node::fromHandle(node),
                                                  std::forward<Change>(change));
}

/// `setParams` on the executable graph's copy of a node of kind `T`.
template <class T, class Params> void setExecNodeParams(CUgraphExec exec, CUgraphNode node, const Params* params) {
  changeExecNode<T>(exec, node, [&](T& copy) { copy.setParams(params); });
}

void graphAddKernelNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                        const cudaKernelNodeParams* params);
void graphKernelNodeSetParams(CUgraphNode node, const cudaKernelNodeParams* params);
void graphExecKernelNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaKernelNodeParams* params);

void graphAddMemcpyNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                        const cudaMemcpy3DParms* params);
void graphMemcpyNodeSetParams(CUgraphNode node, const cudaMemcpy3DParms* params);
void graphExecMemcpyNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaMemcpy3DParms* params);

void graphAddMemsetNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                        const cudaMemsetParams* params);
void graphMemsetNodeSetParams(CUgraphNode node, const cudaMemsetParams* params);
void graphExecMemsetNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaMemsetParams* params);

void graphAddHostNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                      const cudaHostNodeParams* params);
void graphHostNodeSetParams(CUgraphNode node, const cudaHostNodeParams* params);
void graphExecHostNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaHostNodeParams* params);

/// The node owns a clone of `child`, made before the node exists.
void graphAddChildGraphNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                            CUgraph child);
/// The node's child graph becomes a clone of `child` (the old one stays
/// when cloning is refused).
void graphChildGraphNodeSetParams(CUgraphNode node, CUgraph child);
void graphExecChildGraphNodeSetParams(CUgraphExec exec, CUgraphNode node, CUgraph child);

void graphAddEmptyNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count);

/// The event is borrowed, not retained; a null one is refused, because
/// every launch binds the node to the event it names.
void graphAddEventRecordNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                             CUevent event);
void graphAddEventWaitNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                           CUevent event);
template <class T> void graphEventNodeSetEvent(CUgraphNode node, CUevent event) {
  T* kind = T::fromHandle(node);
  checkNotNull(event, "event");
  quorvane::checkHandle<CUevent_st>(event, "event");
  kind->event = event;
}
/// Drops the bake like every other change: the bake binds the event the
/// node named when it was lowered.
template <class T> void graphExecEventNodeSetEvent(CUgraphExec exec, CUgraphNode node, CUevent event) {
  T::fromHandle(node);
  checkNotNull(exec, "hGraphExec");
  checkNotNull(event, "event");
  quorvane::checkHandle<CUevent_st>(event, "event");
  changeExecNode<T>(exec, node, [&](T& copy) { copy.event = event; });
}

/// Code 1 for null parameters or an allocation type other than pinned, 801
/// for a location other than a device, then the add protocol and the cycle
/// check; writes the planned address back into `params`.
void graphAddMemAllocNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                          cudaMemAllocNodeParams* params);
void graphAddMemFreeNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                         void* dptr);

} // namespace veldo::cuda
