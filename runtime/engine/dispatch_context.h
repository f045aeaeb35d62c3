// The scheduler's working state for one cycle and across cycles.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/event.h"
#include "engine/node.h"
#include "engine/scheduler_settings.h"

namespace quorvane::Graph {

class ComputeQueue;
class DmaQueue;
class HostQueue;
class Scheduler;

/// Touched only in a scheduler cycle, under the scheduler's cycle lock.
struct DispatchContext {
  Scheduler* scheduler = nullptr;
  SchedulerSettings settings;
  /// Nodes waiting to be placed, in arrival order. A deque: roots are
  /// placed mostly from the front while thousands may wait behind them (a
  /// full queue), and taking the placed ones out must not move the others.
  std::deque<NodePtr> roots;
  /// Queues written in this cycle, each once, in first-touch order.
  std::vector<ComputeQueue*> touchedCompute;
  std::vector<DmaQueue*> touchedDma;
  /// Host queues holding staged jobs, published at the end of the cycle.
  std::vector<HostQueue*> touchedHost;
  /// Set when a dispatch was deferred in the current pass.
  std::uint8_t deferred = 0;
  /// The compute queue last found full in this cycle: its roots wait for
  /// the next cycle without being looked into again.
  ComputeQueue* fullQueue = nullptr;
  /// Roots the passes of this cycle looked at, from the first: placing a
  /// root places only nodes that came before it, so no root after these was
  /// placed.
  std::size_t visitedRoots = 0;
  /// Scratch for one dispatch.
  std::vector<EventPtr> waitList;
  /// Shared by SDMA and host queue selection; never reset.
  std::uint64_t roundRobin = 0;
  /// The nodes being dispatched, innermost last: placing a node first places
  /// its unsubmitted dependencies, to any depth, without recursion.
  struct Frame {
    Node* node;
    /// The dependency entry being resolved.
    std::uint32_t entry;
    bool needEvent;
    bool ready;
    /// This node follows a dependency on its queue.
    bool inherited;
    /// The frame above is the dependency of `entry`.
    bool descended;
  };
  std::vector<Frame> dispatchStack;
  /// Every SDMA queue ever written: their engines may stop while the thread
  /// idles, and the events they hold must then fail.
  std::vector<DmaQueue*> watchedDma;
  /// A node failed without being placed whose event completes once what it
  /// follows is done (Scheduler::completeFailedInOrder).
  struct FailedWork {
    EventPtr end;
    /// What it follows, pending when it failed.
    std::vector<EventPtr> waits;
    Failure failure;
  };
  std::vector<FailedWork> failedWork;
};

} // namespace quorvane::Graph
