// Nodes the scheduler fails without placing them, completed in order with
// the work they follow.
#include <utility>
#include <vector>

#include "engine/background_failure.h"
#include "engine/scheduler.h"

namespace quorvane::Graph {

void Scheduler::collectFollowedWork(DispatchContext& context, Node& node, std::vector<EventPtr>& waits) {
  auto addPending = [&](const EventPtr& event) {
    if (!event->isDone()) waits.push_back(event);
  };
  for (const Dependency& entry : node.dependencies) {
    if (entry.event) {
      addPending(entry.event);
      continue;
    }
    if (!entry.node) continue;
    // A dependency that fails too has its event by now.
    const Node& dependency = *entry.node;
    if (dependency.event)
      addPending(dependency.event);
    else if (dependency.submitted && dependency.queue)
      waits.push_back(placeMarker(context, *dependency.queue, dependency.leaderJob));
  }
  // A queue the node took from a dependency it follows without an event
  // (or one it asked for): what that queue runs before it.
  if (node.queue) waits.push_back(placeMarker(context, *node.queue, node.followedJob));
}

void Scheduler::completeFailedInOrder(DispatchContext& context, std::span<Node* const> nodes,
                                      const Failure& failure) noexcept {
  // Every node has its event before any waits are listed: a node that fails
  // with its dependency waits for that one's.
  for (Node* node : nodes) {
    failureCount.fetch_add(1, std::memory_order_relaxed);
    if (node->event) continue;
    try {
      node->event = getEventFor(*node);
    } catch (...) {
      // No event to carry it: dependents see the node done.
    }
  }
  // Listed from the dependents down: kept the other way round, dependencies
  // first, a look completes a failed chain in one go.
  for (auto each = nodes.rbegin(); each != nodes.rend(); ++each) {
    Node* node = *each;
    bool waiting = false;
    if (node->event) {
      try {
        DispatchContext::FailedWork work;
        collectFollowedWork(context, *node, work.waits);
        if (!work.waits.empty()) {
          work.end = node->event;
          work.failure = failure;
          context.failedWork.push_back(std::move(work));
          waiting = true;
        }
      } catch (...) {
        // Nothing would complete it later: at once, so that no waiter hangs.
        reportBackgroundFailure("scheduler");
      }
      if (!waiting) node->event->completeFailed(failure);
    }
    node->queue = nullptr;
    node->submitted = 1;
  }
}

bool Scheduler::completeFailedWork(DispatchContext& context) noexcept {
  auto& pending = context.failedWork;
  // Again while any completes: failed work may wait for failed work.
  for (bool completed = true; completed && !pending.empty();) {
    completed = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      DispatchContext::FailedWork& work = pending[i];
      while (!work.waits.empty() && work.waits.back()->isDone())
        work.waits.pop_back();
      if (work.waits.empty()) {
        work.end->completeFailed(work.failure);
        completed = true;
        continue;
      }
      if (kept != i) pending[kept] = std::move(work);
      ++kept;
    }
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(kept), pending.end());
  }
  return !pending.empty();
}

} // namespace quorvane::Graph
