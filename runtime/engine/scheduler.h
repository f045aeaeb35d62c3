// The scheduler thread: places submitted nodes on compute, SDMA and host
// queues in dependency order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "engine/device_queues.h"
#include "engine/dispatch_context.h"
#include "engine/event.h"
#include "engine/node.h"
#include "engine/scheduler_settings.h"

namespace quorvane::Graph {

class HostQueue;

/// The steps of placing a node, at which SchedulerConfig::dispatchCheck is
/// called.
enum class DispatchStep : std::uint8_t {
  /// Before the node's dependencies are resolved (again after each one the
  /// node descended into).
  resolve,
  /// Before the frame of an unplaced dependency (the node given) is pushed.
  descend,
  /// Before the node, its dependencies resolved, is placed.
  place,
};

/// What the scheduler works with; given by whoever owns the library context.
struct SchedulerConfig {
  /// The host queues (at least one for host nodes); not owned, and they must
  /// outlive the scheduler's thread (see Scheduler::shutdown).
  std::vector<HostQueue*> hostQueues;
  /// Host queues that streams post host functions to straight, past the
  /// thread (none: every host function goes through the thread). The thread
  /// never places work on them, so a posted function never overtakes work
  /// the thread has placed but not yet published, and vice versa. Not owned,
  /// and like `hostQueues` they must outlive the scheduler's thread.
  std::vector<HostQueue*> postingQueues;
  /// The compute and SDMA queues of a node's device.
  DeviceQueueLookup deviceQueues;
  /// Puts a fresh queue in the place of a stopped SDMA queue among its
  /// device's queues (those `deviceQueues` hands out), so that work placed
  /// from then on runs; null when no queue could be made. Called in a cycle,
  /// at most once per stopped queue; null where nothing replaces queues.
  std::function<DmaQueue*(DmaQueue& stopped)> replaceStoppedDmaQueue;
  SchedulerSettings settings;
  /// Called on the thread with each node it takes, before the node is
  /// chained; null in the library. Tests throw from it to see what a cycle
  /// that fails partway does with its nodes.
  std::function<void(const Node&)> intakeCheck;
  /// Called on the thread at each step of placing a node; null in the
  /// library. Tests throw from it to see what a placement that fails partway
  /// does with the nodes it holds.
  std::function<void(const Node&, DispatchStep)> dispatchCheck;
};

/// One per process. Any thread submits nodes; the scheduler's own thread
/// chains them, places ready ones on queues in repeated passes, rings each
/// written queue's doorbell once per cycle, retires finished events, and
/// sleeps when idle after spinning a short while (never on the processor of
/// its last submitter, where the spin would only keep that thread from
/// running). A cycle runs under the cycle lock, and only a cycle writes
/// packets, so the queues take no locks of their own. Work launched onto an
/// idle stream is most likely waited for next: when no cycle runs and
/// nothing else is submitted, its submitter runs the cycle itself
/// (`placeOrWake`), so the node reaches its queue while its lines are still
/// in that processor's cache, without a hop to the thread. The thread takes
/// over what such a cycle leaves (deferred or waiting roots, SDMA work to
/// watch). Behind pending work a stream only submits: a burst of launches
/// is placed by the thread while the launcher goes on.
///
/// Locks, in the order they are taken: the cycle lock, then the list lock.
/// A submitter runs its cycle holding no lock of its own: what a cycle
/// completes or releases may wake or take anything, as a host function may.
///
/// An exception while placing a node (signal creation, a platform failure,
/// memory) is written to the error log and the node's event completes failed
/// with it, so that waiters get the error instead of the thread ending the
/// process; so do the events of the unplaced nodes it holds, which nothing
/// else would place. A device node whose dependency failed is not placed:
/// its event completes failed with that dependency's error, and so on down
/// the graph, but not past the end of an operation (Event::endsOperation, or
/// a node that ends one without an event, Node::endsOperationOf): what waits
/// for that runs, and its stream reports the failure. A node failed so
/// completes only once the work it follows has ended: what waits for it (a
/// stream's next operation, its synchronize) must not go ahead of the work
/// before it. Host nodes are placed without reading their dependencies:
/// their jobs fail them in the same way when they run. (Work already written
/// to a compute or SDMA queue waits only for the signal's value and runs;
/// device work behind an event that holds its dependents,
/// Event::holdsDependentsFlag, is placed only once that event is done.) An
/// SDMA queue whose engine has stopped takes no new work: the device puts a
/// new queue in its place (SchedulerConfig::replaceStoppedDmaQueue), and the
/// stopped one fails what it holds.
class QUORVANE_EXPORT Scheduler {
public:
  /// Counters for tests and diagnostics; they cost one relaxed add each.
  struct Statistics {
    std::uint64_t cycles = 0;
    /// Times the thread went to sleep on its condition.
    std::uint64_t sleeps = 0;
    /// Barrier or dispatch nodes held back because their queue was full.
    std::uint64_t deferrals = 0;
    /// Nodes completed on the failure path.
    std::uint64_t failures = 0;
    /// Nodes chained onto a recent root at intake.
    std::uint64_t chained = 0;
  };

  /// Starts the thread.
  explicit Scheduler(SchedulerConfig config);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  /// Stops the thread, then reports (with VELDO_DETECT_LEAKS) and frees the
  /// node pool, then the event pool. Every queue holding events must be gone
  /// by then; stop the thread first with `shutdown` to destroy them safely.
  ~Scheduler();

  /// Stops and joins the thread, also while placements keep being deferred;
  /// nodes never placed complete failed (code 4) and are released, and so do
  /// nodes submitted once the thread has taken its last list. Idempotent.
  void shutdown();

  /// A node from the pool (its payload cleared when it came back).
  NodePtr getNode() { return nodePool.get(); }
  /// A node into each slot of `nodes`, a batch at a time (a burst of many).
  void getNodes(std::span<NodePtr> nodes) { nodePool.get(nodes); }
  /// An event from the pool; the caller arms it.
  EventPtr getEvent() { return eventPool.get(); }
  EventPtr getArmedEvent() {
    EventPtr event = eventPool.get();
    event->arm();
    return event;
  }

  /// Hands a node to the thread. Once submitted a node belongs to the
  /// scheduler: read its completion through an event you hold yourself.
  /// When many nodes wait to be taken, returns once the thread took them.
  void submit(NodePtr&& node);
  /// The same for several nodes, in order, under one lock.
  void submitSpan(std::span<NodePtr> nodes);

  /// What a submission found, for `placeOrWake`.
  struct Handover {
    /// The thread sleeps: someone must wake it.
    bool wake = false;
    /// One node without unplaced dependencies, submitted onto an empty
    /// list: the submitter may place it.
    bool placeable = false;
  };
  /// `submitSpan` that leaves the wake-up to `placeOrWake`, which the caller
  /// must call with the result once it holds no lock of its own.
  [[nodiscard]] Handover submitSpanDeferred(std::span<NodePtr> nodes);
  /// Runs a cycle on this thread when the handover allows it and none runs;
  /// otherwise wakes the thread if the submission found it asleep.
  void placeOrWake(Handover handover);

  /// A submitted host node without a function: completes once the events it
  /// depends on have. Its event is the given output, or a fresh armed one.
  /// The node is not handed back: a reference kept by the caller would make
  /// the scheduler keep an event for it, and its count would be written on
  /// a line the scheduler is reading.
  void addEmptyNode(NodeSpec nodeSpec);
  /// The same, running `function` (copied into the node).
  void addHostNode(NodeSpec nodeSpec, const HostFunction& function);

  /// Places one node (in a cycle only); false when it is not ready or
  /// was deferred.
  bool dispatchNode(DispatchContext& context, Node& node, bool needEvent);

  /// For host functions posted straight to a host queue: the next of the
  /// posting queues in turn; null when there is none.
  HostQueue* nextPostingQueue() noexcept;

  /// True while the thread waits on its condition.
  bool isSleeping() const;
  Statistics getStatistics() const;
  const SchedulerSettings& getSettings() const { return config.settings; }

  EventPool eventPool;
  NodePool nodePool;

private:
  void run();
  /// Intake, passes and publication of the nodes in `cycleBatch` (cycle
  /// lock held); returns whether a dispatch was deferred.
  bool runCycle();
  /// A cycle on a submitting thread (cycle lock held; released on return),
  /// then the thread woken for what it leaves.
  void runSubmitterCycle();
  void wakeThread();
  /// Under the list lock: adds the nodes, or fails them once the list is
  /// closed. `full` is set when the submitter must await the next intake.
  Handover addSubmissions(std::span<NodePtr> nodes, bool& full, std::uint32_t& intake);
  /// Step 1 of a cycle; false when the thread must stop.
  bool idleWait(std::unique_lock<ByteSpinLock>& list, bool rootsWaiting);
  void pollWorkPending() const;
  /// Returns once the thread has taken the list after intake number `intake`.
  void awaitIntake(std::uint32_t intake) const;
  /// Takes the submitted list (list lock held; released on return) and lets
  /// waiting submitters go.
  void takeSubmissions(std::vector<NodePtr>& batch, std::unique_lock<ByteSpinLock>& list);
  void intake(DispatchContext& context, std::vector<NodePtr>& batch);
  /// Returns whether a dispatch was deferred.
  bool runPasses(DispatchContext& context);
  void finishCycle(DispatchContext& context);
  /// Posts the host jobs staged in this cycle; also after a failed cycle,
  /// whose placed nodes must still run.
  void publishHostQueues(DispatchContext& context);
  /// When the thread leaves: posts what is still staged, or fails it.
  void flushHostQueues(DispatchContext& context) noexcept;
  /// Fails the pending events of watched SDMA queues whose engine stopped;
  /// true while any watched queue still holds pending events (the idle wait
  /// then comes back to look again).
  bool watchesEngines(DispatchContext& context) noexcept;
  /// At shutdown: fails the nodes that were never placed.
  void abandon(DispatchContext& context) noexcept;
  /// After a cycle failed partway: fails the nodes it had not taken and the
  /// nodes being placed, with the cycle's failure.
  void failCycle(DispatchContext& context, std::vector<NodePtr>& batch, const Failure& failure) noexcept;
  /// Completes the listed nodes (null entries skipped) failed, and the
  /// unplaced nodes they depend on: nothing will place them. In a cycle
  /// (`context` given) they complete once the work they follow has ended
  /// (completeFailedInOrder); without one, at once.
  template <class Nodes>
  void failUnplaced(const Nodes& nodes, const Failure& failure, DispatchContext* context) noexcept;
  /// In a cycle: completes `nodes`, none of which will be placed, failed
  /// with `failure`, each once the work it follows has ended (its pending
  /// dependencies, those that fail with it among them, and what it follows
  /// on a queue without an event); at once when none of it is pending, or
  /// when it cannot be listed. Until then its event has no producer, so
  /// nothing is placed behind it.
  void completeFailedInOrder(DispatchContext& context, std::span<Node* const> nodes,
                             const Failure& failure) noexcept;
  /// Adds to `waits` what the failed `node` follows and is not done: the
  /// events of its dependencies, and markers behind those placed on a queue
  /// without an event and behind the work the node follows on its queue.
  void collectFollowedWork(DispatchContext& context, Node& node, std::vector<EventPtr>& waits);
  /// In a cycle: completes the failed work whose waits are over; true while
  /// some still waits (the thread comes back to look).
  bool completeFailedWork(DispatchContext& context) noexcept;
  /// After placing the frame's node failed: fails it, the dependency it was
  /// descending into and the unplaced nodes they hold.
  void failFrame(DispatchContext& context, const DispatchContext::Frame& frame, const Failure& failure) noexcept;

  /// Resolves the frame's entries from where it stopped; false when the
  /// dependency of the current entry must be placed first.
  bool resolveDependencies(DispatchContext& context, DispatchContext::Frame& frame);
  /// Places a node whose dependencies are resolved.
  /// `leads`: one later node follows it on its queue without an event.
  bool placeResolved(DispatchContext& context, Node& node, bool needEvent, bool leads);
  bool dependencyNeedsEvent(const Node& node, const Node& dependency) const;
  bool mayFollowOnQueue(const Node& node, const Node& dependency) const;
  EventPtr placeMarker(DispatchContext& context, Queue& queue, std::uint64_t followedJob);
  /// Completes here a host node without a function whose waits are over
  /// (failed when one of them failed); false when it needs a host queue.
  bool completesInPlace(Node& node, bool leads);
  bool place(DispatchContext& context, Node& node, bool leads);
  /// The SDMA queue for a copy or fill node. A stopped engine takes no new
  /// work: its queue is replaced first, unless the node follows work on it.
  DmaQueue* selectRunningDmaQueue(DispatchContext& context, Node& node);
  bool placeBarrier(DispatchContext& context, Node& node);
  bool placeKernel(DispatchContext& context, Node& node);
  bool isDeferred(DispatchContext& context, ComputeQueue& queue);
  void completeOnHost(Node& node);
  /// Completes the node as failed with `failure` (it is not placed).
  void completeFailed(Node& node, Failure failure) noexcept;
  /// A fresh armed event for `node`, which had none: at the end of a
  /// stream's operation it reports to the stream (Node::endsOperationOf).
  EventPtr getEventFor(const Node& node);
  DeviceQueues queuesOf(Device* device) const;
  void reportPools() const;

  SchedulerConfig config;
  /// Held by whoever runs a cycle, the thread or a submitter; it guards
  /// `context`, `cycleBatch` and every queue's write side.
  alignas(64) ByteSpinLock cycleLock;
  DispatchContext context;
  std::vector<NodePtr> cycleBatch;
  // What a submission and the thread's intake both touch shares one cache
  // line, apart from what either side writes alone: a hand-over moves the
  // line once rather than once per field.
  alignas(64) mutable ByteSpinLock listLock;
  std::uint8_t sleeping = 0;
  std::atomic<std::uint8_t> workPending{0};
  std::uint8_t stop = 0;
  /// The thread has taken its last list: submitters fail their nodes.
  std::uint8_t closed = 0;
  /// A submitter waits for the next intake.
  std::uint8_t submittersWaiting = 0;
  /// A submitter's cycle left work that the thread must come back to.
  std::uint8_t cycleRequested = 0;
  /// Lists taken so far; written under the list lock, waited on without it.
  std::atomic<std::uint32_t> intakeCount{0};
  /// The processor the last submission came from (-1: unknown); a hint.
  std::atomic<int> submitterProcessor{-1};
  std::vector<NodePtr> submissions;

  alignas(64) std::condition_variable wakeCondition;
  /// Shared so that the sleeping thread holds its own reference.
  std::shared_ptr<std::mutex> wakeMutex = std::make_shared<std::mutex>();

  alignas(64) std::atomic<std::uint64_t> cycleCount{0};
  std::atomic<std::uint64_t> sleepCount{0};
  std::atomic<std::uint64_t> deferralCount{0};
  std::atomic<std::uint64_t> failureCount{0};
  std::atomic<std::uint64_t> chainCount{0};
  std::atomic<std::uint32_t> postingTurn{0};

  std::thread thread;
};

} // namespace quorvane::Graph
