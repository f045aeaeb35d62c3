// Placing one node: its dependencies, its completion event, its queue.
#include <utility>

#include <veldo/exception.h>

#include "engine/background_failure.h"
#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/event_times.h"
#include "engine/host_queue.h"
#include "engine/queue_selection.h"
#include "engine/scheduler.h"
#include "engine/stream_failures.h"

namespace quorvane::Graph {
namespace {

/// Nodes of one family may follow each other on one queue without an event;
/// a node's kind tells the family of the queue that takes it.
using Family = QueueFamily;

Family familyOf(NodeKind kind) {
  switch (kind) {
  case NodeKind::barrier:
  case NodeKind::kernel: return Family::compute;
  case NodeKind::copy:
  case NodeKind::fill: return Family::dma;
  case NodeKind::host: return Family::host;
  default: return Family::none;
  }
}

Family familyOf(Queue* queue) { return queue ? queue->family : Family::none; }

/// A queue the node asked for must be of its family.
template <class QueueType>
QueueType* requestedQueue(Node& node) {
  if (!node.queue) return nullptr;
  auto* queue = queueAs<QueueType>(node.queue);
  if (!queue) throw veldo::ErrorCodeException<cudaError>(cudaErrorUnknown, "Node requested a queue of another kind.");
  return queue;
}

[[noreturn]] void throwNoQueue(const char* kind) {
  throw veldo::ErrorCodeException<cudaError>(cudaErrorUnknown, "The node's device has no %s queue.", kind);
}

/// Whether `node` may be placed behind `event` now: once a queue will
/// complete the event. Device work behind an event that holds its
/// dependents waits until the event is done (a host node's job reads the
/// outcome itself).
bool mayPlaceBehind(const Node& node, const Event& event) {
  if (event.producer.load(std::memory_order_relaxed) != nullptr &&
      (node.getKind() == NodeKind::host || !event.holdsDependents()))
    return true;
  return event.isDone();
}

/// A host node that follows a job on its queue, with no function, no events
/// for a function and no event of its own (and, the caller checks, nothing to
/// wait for), only keeps its place behind that job.
bool passesThrough(Node& node) {
  const HostNodeInfo& info = node.getHost();
  return node.followedJob != 0 && !info.function && info.eventCount == 0 && !node.event;
}

} // namespace

DeviceQueues Scheduler::queuesOf(Device* device) const {
  if (!config.deviceQueues) return {};
  return config.deviceQueues(device);
}

bool Scheduler::mayFollowOnQueue(const Node& node, const Node& dependency) const {
  Family family = familyOf(node.getKind());
  // Host nodes go to host queues only: their kinds tell, without asking the
  // queue's type.
  if (family == Family::host) return familyOf(dependency.getKind()) == Family::host;
  if (family == Family::none || familyOf(dependency.queue) != family) return false;
  // Hardware queues belong to one device: never follow onto another's.
  if (node.device != dependency.device) return false;
  DeviceQueues queues = queuesOf(node.device);
  if (family == Family::compute) {
    if (queues.compute.empty()) return true;
    for (ComputeQueue* queue : queues.compute)
      if (queue == dependency.queue) return true;
    return false;
  }
  if (queues.dma.empty()) return true;
  for (DmaQueue* queue : queues.dma)
    if (queue == dependency.queue) return true;
  return false;
}

bool Scheduler::dependencyNeedsEvent(const Node& node, const Node& dependency) const {
  // The tests that read only the two nodes come first: the reference counts
  // are on other threads' cache lines.
  if (node.queue) return true;
  Family family = familyOf(dependency.getKind());
  if (family == Family::none || family != familyOf(node.getKind())) return true;
  // A host node follows a host dependency on its queue without an event:
  // the queue hands the dependency's failure on (see HostChainLink).
  // It follows one dependency at most: once it follows, its queue is set.
  // The node will follow on the dependency's queue, which only works on one
  // device; across devices the wait goes through an event.
  if (dependency.device != node.device) return true;
  if (dependency.refCount.load(std::memory_order_relaxed) != 1) return true;
  // The end of a stream's operation keeps its event, which reports its
  // failure to the stream.
  return dependency.event &&
         (dependency.event->refCount.load(std::memory_order_relaxed) > 1 || dependency.event->endsOperation());
}

EventPtr Scheduler::placeMarker(DispatchContext& context, Queue& queue, std::uint64_t followedJob) {
  // A dependency placed without an event on a queue this node cannot follow
  // on: an empty command behind it on its queue completes once it has.
  EventPtr marker = getArmedEvent();
  if (auto* compute = queueAs<ComputeQueue>(&queue)) {
    touchComputeQueue(context, compute);
    compute->addBarrier(0, 0, {}, EventPtr(marker), 0, 0);
  } else if (auto* dma = queueAs<DmaQueue>(&queue)) {
    touchDmaQueue(context, dma);
    dma->addFill(FillNodeInfo{}, {}, EventPtr(marker));
  } else if (auto* host = queueAs<HostQueue>(&queue)) {
    touchHostQueue(context, host);
    HostNodeInfo empty;
    host->stage(empty, {}, marker, {followedJob, false});
  } else {
    marker->completeOnHost();
  }
  return marker;
}

bool Scheduler::resolveDependencies(DispatchContext& context, DispatchContext::Frame& frame) {
  Node& node = *frame.node;
  for (; frame.entry < node.dependencies.size(); ++frame.entry) {
    Dependency& entry = node.dependencies[frame.entry];
    if (entry.event) {
      // An event nobody produces yet belongs to work not placed yet.
      frame.ready &= mayPlaceBehind(node, *entry.event);
      continue;
    }
    if (!entry.node) continue;
    Node& dependency = *entry.node;
    // Cleared on the way back whether or not the dependency was placed: a
    // later entry's dependency must be descended into too.
    const bool cameBack = std::exchange(frame.descended, false);
    if (!dependency.submitted) {
      // Work that follows other work on a queue found full in this cycle
      // would be deferred again: it counts as deferred unlooked into.
      const bool behindFullQueue = dependency.queue && dependency.queue == context.fullQueue;
      if (behindFullQueue) context.deferred = 1;
      if (!cameBack && !behindFullQueue) {
        // Place the dependency first: the caller pushes its frame and comes
        // back to this entry once it is done.
        frame.descended = true;
        return false;
      }
      frame.ready = false;
      continue;
    }
    if (dependency.event) {
      // Nobody else holds the dependency: its reference moves over, without
      // a round trip through the count.
      EventPtr event = dependency.refCount.load(std::memory_order_relaxed) == 1 ? std::move(dependency.event)
                                                                                 : dependency.event;
      entry.node.reset();
      entry.event = std::move(event);
      frame.ready &= mayPlaceBehind(node, *entry.event);
      continue;
    }
    if (dependency.queue) {
      if (mayFollowOnQueue(node, dependency) && (!frame.inherited || node.queue == dependency.queue)) {
        node.queue = dependency.queue;
        node.followedJob = dependency.leaderJob;
        frame.inherited = true;
      } else {
        entry.event = placeMarker(context, *dependency.queue, dependency.leaderJob);
        entry.node.reset();
        continue;
      }
    }
    entry.node.reset();
    entry.event.reset();
  }
  return true;
}

bool Scheduler::dispatchNode(DispatchContext& context, Node& node, bool needEvent) {
  auto& stack = context.dispatchStack;
  const std::size_t base = stack.size();
  stack.push_back({&node, 0, needEvent, true, false, false});
  const bool checked = static_cast<bool>(config.dispatchCheck);
  bool placed = false;
  while (stack.size() > base) {
    DispatchContext::Frame& frame = stack.back();
    try {
      if (checked) config.dispatchCheck(*frame.node, DispatchStep::resolve);
      if (!resolveDependencies(context, frame)) {
        Node& parent = *frame.node;
        Node& dependency = *parent.dependencies[frame.entry].node;
        if (checked) config.dispatchCheck(dependency, DispatchStep::descend);
        stack.push_back({&dependency, 0, dependencyNeedsEvent(parent, dependency), true, false, false});
        continue;
      }
      // A dependency placed without an event leads: the node above it (or
      // a marker) follows it on its queue.
      const bool leads = !frame.needEvent && stack.size() > base + 1;
      if (checked && frame.ready) config.dispatchCheck(*frame.node, DispatchStep::place);
      placed = frame.ready && placeResolved(context, *frame.node, frame.needEvent, leads);
    } catch (...) {
      context.waitList.clear();
      failFrame(context, stack.back(), reportBackgroundFailure("scheduler"));
      placed = true;
    }
    stack.pop_back();
  }
  return placed;
}

bool Scheduler::placeResolved(DispatchContext& context, Node& node, bool needEvent, bool leads) {
  if (needEvent && !node.event)
    node.event = getEventFor(node);
  else if (!needEvent)
    node.event.reset();
  // Work behind a failed dependency is not done: the node completes failed
  // with the first such dependency's error, once its other dependencies are
  // done, and so on down its dependents.
  // A clean-up that runs even then is placed with the failed event among its
  // waits, so its job runs it and still completes failed.
  //
  // A host job does both itself (it waits for its events, fails on a failed
  // one and runs a clean-up regardless), so a host node's events go to it
  // unread: their values sit on other processors' cache lines, and this
  // thread places every node.
  if (node.getKind() == NodeKind::host) {
    if (completesInPlace(node, leads)) return true;
    for (const Dependency& entry : node.dependencies)
      if (entry.event) context.waitList.push_back(entry.event);
    bool placed = place(context, node, leads);
    context.waitList.clear();
    return placed;
  }
  const Failure* inherited = nullptr;
  for (const Dependency& entry : node.dependencies) {
    if (!entry.event) continue;
    if (!entry.event->isDone())
      context.waitList.push_back(entry.event);
    else if (!inherited && entry.event->failureToInherit())
      inherited = &entry.event->getFailure();
  }
  if (inherited) {
    context.waitList.clear();
    Node* const failed = &node;
    completeFailedInOrder(context, std::span<Node* const>(&failed, 1), *inherited);
    return true;
  }
  bool placed = place(context, node, false);
  context.waitList.clear();
  return placed;
}

bool Scheduler::completesInPlace(Node& node, bool leads) {
  // Only a node with nothing to run, that neither follows nor leads a job
  // on a queue, and whose waits are over: a host queue's thread would only
  // stamp and complete its event, a hop for the waiter.
  const HostNodeInfo& info = node.getHost();
  if (leads || node.queue || node.followedJob != 0 || info.function || info.eventCount != 0) return false;
  const Failure* failed = nullptr;
  for (const Dependency& entry : node.dependencies) {
    if (!entry.event) continue;
    if (!entry.event->isDone()) return false;
    if (!failed && entry.event->failureToInherit()) failed = &entry.event->getFailure();
  }
  if (failed)
    completeFailed(node, *failed);
  else
    completeOnHost(node);
  return true;
}

bool Scheduler::place(DispatchContext& context, Node& node, bool leads) {
  switch (node.getKind()) {
  case NodeKind::barrier: return placeBarrier(context, node);
  case NodeKind::kernel: return placeKernel(context, node);
  case NodeKind::copy:
  case NodeKind::fill: {
    DmaQueue* queue = selectRunningDmaQueue(context, node);
    if (!queue) throwNoQueue("SDMA");
    if (node.getKind() == NodeKind::copy)
      queue->addCopy(node.getCopy(), context.waitList, EventPtr(node.event));
    else
      queue->addFill(node.getFill(), context.waitList, EventPtr(node.event));
    node.queue = queue;
    break;
  }
  case NodeKind::host: {
    if (leads && context.waitList.empty() && passesThrough(node)) {
      // No job is staged: its one follower follows that job instead, on the
      // same queue, and takes that job's failure.
      node.leaderJob = node.followedJob;
      break;
    }
    HostQueue* queue = selectHostQueue(context, config.hostQueues, requestedQueue<HostQueue>(node),
                                       context.waitList);
    if (!queue) throwNoQueue("host");
    std::uint64_t job = queue->stage(node.getHost(), context.waitList, node.event, {node.followedJob, leads});
    if (leads) node.leaderJob = job;
    node.queue = queue;
    break;
  }
  default:
    // No payload (or one whose construction failed): nothing to run, but its
    // dependents must not wait forever.
    completeOnHost(node);
    return true;
  }
  node.submitted = 1;
  return true;
}

DmaQueue* Scheduler::selectRunningDmaQueue(DispatchContext& context, Node& node) {
  DmaQueue* requested = requestedQueue<DmaQueue>(node);
  // The span shows the device's own list: a replacement takes its place.
  std::span<DmaQueue* const> queues = queuesOf(node.device).dma;
  // Work that follows work of a stopped queue on it stays there, and fails
  // with that work (its queue fails whatever it holds).
  if (!requested && config.replaceStoppedDmaQueue) {
    for (DmaQueue* queue : queues) {
      if (!queue->hasStopped() || queue->replacementAsked) continue;
      queue->replacementAsked = true;
      config.replaceStoppedDmaQueue(*queue);
    }
  }
  return selectDmaQueue(context, queues, requested, context.waitList);
}

bool Scheduler::isDeferred(DispatchContext& context, ComputeQueue& queue) {
  std::int32_t threshold = context.settings.deferThreshold;
  if (threshold == 0 || queue.getFillLevel() < static_cast<std::uint32_t>(threshold)) return false;
  context.deferred = 1;
  context.fullQueue = &queue;
  deferralCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool Scheduler::placeBarrier(DispatchContext& context, Node& node) {
  BarrierNodeInfo& barrier = node.getBarrier();
  if (context.waitList.empty() && !node.queue && barrier.acquireScope == 0 && barrier.releaseScope == 0 &&
      barrier.waitSignal == 0 && barrier.completionSignal == 0) {
    completeOnHost(node);
    return true;
  }
  ComputeQueue* queue = selectComputeQueue(context, queuesOf(node.device).compute,
                                           requestedQueue<ComputeQueue>(node), context.waitList);
  if (!queue) throwNoQueue("compute");
  if (isDeferred(context, *queue)) return false;
  queue->addBarrier(barrier.acquireScope, barrier.releaseScope, context.waitList, EventPtr(node.event),
                    barrier.waitSignal, barrier.completionSignal);
  node.queue = queue;
  node.submitted = 1;
  return true;
}

bool Scheduler::placeKernel(DispatchContext& context, Node& node) {
  ComputeQueue* queue = selectComputeQueue(context, queuesOf(node.device).compute,
                                           requestedQueue<ComputeQueue>(node), context.waitList);
  if (!queue) throwNoQueue("compute");
  if (isDeferred(context, *queue)) return false;
  queue->addBarrier(0, 0, context.waitList, EventPtr(), 0, 0);
  queue->addKernelDispatch(node.getKernel(), EventPtr(node.event));
  node.queue = queue;
  node.submitted = 1;
  return true;
}

void Scheduler::completeOnHost(Node& node) {
  if (node.event) {
    stampStart(*node.event);
    stampEnd(*node.event);
    node.event->completeOnHost();
  }
  node.queue = nullptr;
  node.submitted = 1;
}

EventPtr Scheduler::getEventFor(const Node& node) {
  EventPtr event = getArmedEvent();
  // Its failure goes to the stream, and the stream's next operation, which
  // follows this node, runs.
  if (node.endsOperationOf) event->reportsTo(node.endsOperationOf->shared_from_this());
  return event;
}

void Scheduler::completeFailed(Node& node, Failure failure) noexcept {
  failureCount.fetch_add(1, std::memory_order_relaxed);
  // Dependents learn of the failure through the event: a node that had none
  // (nobody else waits for it) gets one now.
  if (!node.event) {
    try {
      node.event = getEventFor(node);
    } catch (...) {
      // No event to carry it: dependents see the node done.
    }
  }
  if (node.event) node.event->completeFailed(std::move(failure));
  node.queue = nullptr;
  node.submitted = 1;
}

} // namespace quorvane::Graph
