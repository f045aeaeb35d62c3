/*
 * Turns a topologically ordered list of template nodes into one combined StreamWork. Each node
 * lowers to its own scheduler nodes, and its entry waits on the exits of its dependencies, which
 * the Lowerings table recorded. The staging chains of all nodes are strung into one chain in
 * lowering order, and so are the pinning chains. Several roots share a new host head node. The
 * nodes to submit gather behind one host collector, with a host join over the sink exits when
 * there are several sinks.
 */
#include "graph/lower_graph.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/scheduler.h"
#include "graph/stream_lowering.h"

namespace quorvane::Template {

namespace {

using quorvane::Graph::NodePtr;
using SchedulerNode = quorvane::Graph::Node;

bool dependsOn(const SchedulerNode& node, const SchedulerNode* other) {
  return std::any_of(node.dependencies.begin(), node.dependencies.end(),
                     [other](const quorvane::Graph::Dependency& d) { return d.node.get() == other; });
}

void addNodeDependency(SchedulerNode& node, const NodePtr& on) { node.dependencies.push_back({on, {}}); }

/// Keeps one side chain running in lowering order.
void chainSide(SchedulerNode*& combinedHead, NodePtr& combinedTail, SchedulerNode* head, const NodePtr& tail) {
  if (!head) return;
  // The new chain's head is linked after the previous chain's tail; the dependsOn check keeps a
  // second identical edge from being added when the head already waits on that tail.
  if (combinedTail && !dependsOn(*head, combinedTail.get())) addNodeDependency(*head, combinedTail);
  combinedTail = tail;
  if (!combinedHead) combinedHead = head;
}

NodePtr hostNode(quorvane::Graph::Scheduler& scheduler) {
  NodePtr node = scheduler.getNode();
  node->makeHost();
  return node;
}

} // namespace

LoweredGraph lowerGraph(std::span<const Node* const> order, const LoweringTarget& target) {
  LoweredGraph lowered;
  if (order.empty()) return lowered;
  quorvane::Graph::Scheduler& scheduler = target.scheduler;
  StreamWork& combined = lowered.work;
  Lowerings lowerings(order.size());
  std::vector<SchedulerNode*> roots;
  std::vector<NodePtr> sinkExits;
  std::vector<NodePtr> submission;
  std::vector<std::shared_ptr<void>> keepAlive;
  std::size_t dependencyCount = 0;

  for (const Node* node : order) {
    StreamWork work;
    if (!node->isDisabled()) work = (*node)(target, lowered, lowerings);
    // A disabled node, or an operator that returned no exit, gets host work instead, so its
    // dependents still have an exit to wait on.
    if (!work.exit) work = lowerHostWork(target);
    dependencyCount += node->getDependencies().size();
    for (const Node* dependency : node->getDependencies()) {
      const NodePtr* exit = lowerings.findExit(dependency);
      // A dependency with no recorded exit has not been lowered yet, which means `order` did not
      // list it before its dependent.
      if (!exit) throw std::out_of_range("map::at");
      addNodeDependency(*work.entry, *exit);
    }
    lowerings.add(node, work.exit);
    chainSide(combined.stagingHead, combined.stagingTail, work.stagingHead, work.stagingTail);
    chainSide(combined.pinningHead, combined.pinningTail, work.pinningHead, work.pinningTail);
    if (work.keepAlive) keepAlive.push_back(std::move(work.keepAlive));
    if (work.waitForPinning) {
      if (combined.pinningTail && !dependsOn(*work.entry, combined.pinningTail.get()))
        addNodeDependency(*work.entry, combined.pinningTail);
      combined.waitForPinning = 1;
    }
    if (node->getDependencies().empty()) roots.push_back(work.entry);
    const bool sink = node->getDependents().empty();
    // A non-sink node's exit is left out because a dependent's entry already waits on it, so the
    // scheduler reaches it through that dependent.
    for (std::uint32_t i = 0; i < work.nodeCount; ++i)
      if (sink || work.nodes[i] != work.exit) submission.push_back(work.nodes[i]);
    if (sink) sinkExits.push_back(work.exit);
  }

  if (roots.size() == 1) {
    combined.entry = roots.front();
  } else {
    NodePtr head = hostNode(scheduler);
    for (SchedulerNode* root : roots)
      addNodeDependency(*root, head);
    combined.entry = head.get();
  }

  if (sinkExits.size() == 1 && submission.size() <= 2) {
    combined.exit = sinkExits.front();
    for (NodePtr& node : submission)
      combined.addNode(std::move(node));
  } else {
    // One collector is submitted; the scheduler reaches the rest through it.
    NodePtr collector = hostNode(scheduler);
    // With two independent single-node sinks A and B, submission and sinkExits are both {A, B}, so
    // the collector itself waits on both and serves as the exit, and no join is needed.
    if (submission == sinkExits) {
      collector->event = scheduler.getArmedEvent();
      combined.exit = collector;
    } else if (sinkExits.size() == 1) {
      combined.exit = sinkExits.front();
    } else {
      NodePtr join = hostNode(scheduler);
      join->event = scheduler.getArmedEvent();
      for (const NodePtr& exit : sinkExits)
        addNodeDependency(*join, exit);
      addNodeDependency(*collector, join);
      combined.exit = join;
    }
    for (const NodePtr& node : submission)
      addNodeDependency(*collector, node);
    combined.addNode(std::move(collector));
  }

  // The stream's last event once enqueued.
  if (!combined.exit->event) combined.exit->event = scheduler.getArmedEvent();
  if (!keepAlive.empty())
    combined.keepAlive = std::shared_ptr<void>(static_cast<void*>(nullptr), [held = std::move(keepAlive)](void*) {});
  // One node per template node, and the head, collector and join with
  // their edges.
  lowered.schedulerNodeCount = order.size() + 3;
  // These are upper bounds whichever branch ran: the edges from roots to the head, from submission
  // nodes to the collector and from sink exits to the join, plus the collector's edge to the join.
  lowered.schedulerDependencyCount = dependencyCount + roots.size() + submission.size() + sinkExits.size() + 1;
  return lowered;
}

} // namespace quorvane::Template
