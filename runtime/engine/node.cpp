#include "engine/node.h"

#include "foundation/write_prefetch.h"

namespace quorvane::Graph {
namespace {

/// Releasing a node may release the node it depends on, and so on down a
/// chain. The outermost release on a thread collects the references of those
/// nodes in a list linked through the nodes themselves and drops them one by
/// one, so the stack stays flat however long the chain is. Both are trivial
/// thread-locals: releases made while a thread's other thread-locals are
/// destroyed still find them intact, and collecting allocates nothing.
thread_local bool releaseActive = false;
thread_local Node* releaseList = nullptr;

/// Listed nodes released together: a long chain is released several at a
/// time, their lines asked for first, so that their misses overlap instead
/// of stalling each release in turn.
constexpr int releaseBatch = 8;

} // namespace

void Node::clear() noexcept {
  // A node fresh from its pool was cleared when it came back: its payload
  // setter only resets the placement fields, without the release list's
  // thread-locals.
  if (payload.index() == 0 && dependencies.empty() && !event) {
    submitted = 0;
    queue = nullptr;
    chainDepth = 0;
    walkIndex = 0;
    followedJob = 0;
    leaderJob = 0;
    endsOperationOf = nullptr;
    device = nullptr;
    return;
  }
  bool outermost = !releaseActive;
  releaseActive = true;

  payload.emplace<std::monostate>();
  // Each drop below is a locked write to another node's count: asked for
  // together, their misses overlap instead of stalling one after another.
  for (const Dependency& dependency : dependencies)
    if (dependency.node) prefetchForWrite(dependency.node.get());
  while (!dependencies.empty()) {
    Dependency& last = dependencies.back();
    last.event.reset();
    // Dropped here like any reference; only a node whose count reaches 0
    // (once, so it is listed at most once) waits in the list for its pool.
    if (Node* node = last.node.detach(); node && dropReference(*node)) {
      node->releaseNext = releaseList;
      releaseList = node;
    }
    dependencies.pop_back();
  }
  submitted = 0;
  queue = nullptr;
  chainDepth = 0;
  walkIndex = 0;
  followedJob = 0;
  leaderJob = 0;
  endsOperationOf = nullptr;
  event.reset();
  device = nullptr;

  if (!outermost) return;
  while (releaseList) {
    Node* batch[releaseBatch];
    int count = 0;
    for (; count < releaseBatch && releaseList; ++count) {
      Node* node = releaseList;
      releaseList = node->releaseNext;
      node->releaseNext = nullptr;
      prefetchObjectForWrite(node, sizeof(Node));
      batch[count] = node;
    }
    for (int i = 0; i < count; ++i)
      if (!batch[i]->dependencies.empty())
        prefetchObjectForWrite(batch[i]->dependencies.data(), batch[i]->dependencies.size() * sizeof(Dependency));
    // And the counts each release below drops, for the whole batch at once:
    // asked for by each release just before its drop, they stall it.
    for (int i = 0; i < count; ++i)
      for (const Dependency& dependency : batch[i]->dependencies)
        if (dependency.node) prefetchForWrite(dependency.node.get());
    for (int i = 0; i < count; ++i)
      NodePool::Deleter{}(batch[i]);
  }
  releaseActive = false;
}

HostNodeInfo& Node::makeHost() {
  clear();
  return payload.emplace<HostNodeInfo>();
}

CopyNodeInfo& Node::makeDmaCopy() {
  clear();
  return payload.emplace<CopyNodeInfo>();
}

FillNodeInfo& Node::makeDmaFill() {
  clear();
  return payload.emplace<FillNodeInfo>();
}

BarrierNodeInfo& Node::makeBarrier() {
  clear();
  return payload.emplace<BarrierNodeInfo>();
}

KernelNodeInfo& Node::makeKernel() {
  clear();
  return payload.emplace<KernelNodeInfo>();
}

void Node::addEventDependencies(std::span<const EventPtr> events) {
  for (const EventPtr& event : events)
    if (event) dependencies.push_back({nullptr, event});
}

} // namespace quorvane::Graph
