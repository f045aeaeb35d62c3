// Each node kind's own work item. Dependencies are wired by lowerGraph.
#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "engine/scheduler.h"
#include "graph/node_kinds.h"
#include "graph/stream_lowering.h"

namespace quorvane::Template {

StreamWork lowerHostWork(const LoweringTarget& target, quorvane::Graph::HostFunction function) {
  StreamWork work;
  quorvane::Graph::NodePtr node = target.scheduler.getNode();
  node->makeHost().function = std::move(function);
  work.entry = node.get();
  work.exit = node;
  work.addNode(std::move(node));
  return work;
}

StreamWork KernelNode::operator()(const LoweringTarget& target, LoweredGraph&, Lowerings&) const {
  return lowerKernelLaunch(target, *this);
}

StreamWork CopyNode::operator()(const LoweringTarget& target, LoweredGraph&, Lowerings&) const {
  return lowerDeviceCopy(target, *this);
}

StreamWork FillNode::operator()(const LoweringTarget& target, LoweredGraph&, Lowerings&) const {
  return lowerFill(target, *this);
}

StreamWork HostFunctionNode::operator()(const LoweringTarget& target, LoweredGraph&, Lowerings&) const {
  // Two words: the function is stored in place, so neither the bake nor a
  // launch's copy of the node allocates for it.
  return lowerHostWork(target, [fn = fn, userData = userData](const quorvane::Graph::HostFnArgs&) { fn(userData); });
}

StreamWork SubgraphNode::operator()(const LoweringTarget&, LoweredGraph&, Lowerings&) const {
  throw veldo::ErrorCodeException<cudaError>(cudaErrorUnknown, "A child-graph node reached lowering unflattened");
}

StreamWork EmptyNode::operator()(const LoweringTarget& target, LoweredGraph&, Lowerings&) const {
  return lowerHostWork(target);
}

StreamWork EventWaitNode::operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings&) const {
  return lowerEventWait(target, *this, lowered);
}

StreamWork EventRecordNode::operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings&) const {
  return lowerEventRecord(target, *this, lowered);
}

// Graph memory is allocated and released at launch, by the memory plan.
StreamWork MemAllocNode::operator()(const LoweringTarget& target, LoweredGraph&, Lowerings&) const {
  return lowerHostWork(target);
}

StreamWork MemFreeNode::operator()(const LoweringTarget& target, LoweredGraph&, Lowerings&) const {
  return lowerHostWork(target);
}

} // namespace quorvane::Template
