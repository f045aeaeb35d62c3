#include "engine/scheduler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include <sched.h>

#include <llvm/ADT/SmallPtrSet.h>

#include "foundation/idle_spin.h"
#include "foundation/library_context_access.h"
#include "foundation/race_annotations.h"
#include "engine/background_failure.h"
#include "engine/host_queue.h"

namespace quorvane::Graph {
namespace {

/// How long an idle thread tests the work-pending flag before it sleeps.
constexpr auto idleSpinTime = std::chrono::microseconds(200);

/// Tests of the intake count before a submitter that waits for it blocks.
constexpr unsigned intakePolls = 1024;

/// While roots wait for an event that no queue produces, the thread sleeps
/// at most this long: such an event may be completed by a host store that
/// submits nothing and so wakes nobody.
constexpr auto waitingRootsRecheck = std::chrono::milliseconds(1);

/// Submissions the lists take before they grow: a stream's launches in
/// flight twice over (its argument slots). A submitter that finds this many
/// waiting waits for the thread to take them.
constexpr std::size_t initialSubmissionRoom = 1024;

template <class Pool>
void reportPool(const Pool& pool, const char* name) {
  std::uint64_t free = pool.getFreeCount();
  std::uint64_t created = pool.getCreated();
  std::fprintf(stderr, "Free %ss: %zu / %zu [capacity: %zu]. %zi leaked.\n", name,
               static_cast<std::size_t>(free), static_cast<std::size_t>(created),
               static_cast<std::size_t>(pool.getCapacity()),
               static_cast<std::ptrdiff_t>(created - free));
}

Node* nodeOf(Node* node) noexcept { return node; }
Node* nodeOf(const NodePtr& node) noexcept { return node.get(); }
Node* nodeOf(const DispatchContext::Frame& frame) noexcept { return frame.node; }

Failure stoppedFailure() noexcept {
  return makeFailure(cudaErrorCudartUnloading, "The scheduler stopped before the work was placed.");
}

} // namespace

template <class Nodes>
void Scheduler::failUnplaced(const Nodes& nodes, const Failure& failure, DispatchContext* context) noexcept {
  // A list rather than recursion: a chain of node dependencies may be long.
  // The nodes stay unsubmitted until all are listed, so that what they
  // follow is told from what fails with them.
  std::vector<Node*> pending;
  std::vector<Node*> failed;
  try {
    llvm::SmallPtrSet<Node*, 8> listed;
    for (const auto& entry : nodes)
      if (Node* node = nodeOf(entry)) pending.push_back(node);
    while (!pending.empty()) {
      Node* node = pending.back();
      pending.pop_back();
      if (node->submitted || !listed.insert(node).second) continue;
      failed.push_back(node);
      for (Dependency& entry : node->dependencies)
        if (entry.node && !entry.node->submitted) pending.push_back(entry.node.get());
    }
  } catch (...) {
    // Out of memory while listing: the listed nodes themselves still fail,
    // at once.
    for (Node* node : failed)
      if (!node->submitted) completeFailed(*node, failure);
    for (const auto& entry : nodes)
      if (Node* node = nodeOf(entry); node && !node->submitted) completeFailed(*node, failure);
    return;
  }
  if (context) {
    completeFailedInOrder(*context, failed, failure);
    return;
  }
  for (Node* node : failed)
    completeFailed(*node, failure);
}

Scheduler::Scheduler(SchedulerConfig config) : config(std::move(config)) {
  // A hint polled without the list lock, and counters read by any thread.
  for (auto* word : {&cycleCount, &sleepCount, &deferralCount, &failureCount, &chainCount})
    QUORVANE_ATOMIC_OBJECT(*word);
  QUORVANE_ATOMIC_OBJECT(workPending);
  QUORVANE_ATOMIC_OBJECT(postingTurn);
  QUORVANE_ATOMIC_OBJECT(intakeCount);
  QUORVANE_ATOMIC_OBJECT(submitterProcessor);
  submissions.reserve(initialSubmissionRoom);
  cycleBatch.reserve(initialSubmissionRoom);
  context.scheduler = this;
  context.settings = this->config.settings;
  thread = std::thread([this] { run(); });
}

Scheduler::~Scheduler() {
  shutdown();
  failUnplaced(submissions, stoppedFailure(), nullptr);
  submissions.clear();
  reportPools();
}

void Scheduler::shutdown() {
  if (!thread.joinable()) return;
  {
    std::lock_guard list(listLock);
    stop = 1;
    workPending.store(1, std::memory_order_release);
  }
  {
    std::lock_guard wake(*wakeMutex);
    wakeCondition.notify_one();
  }
  thread.join();
}

void Scheduler::reportPools() const {
  LibraryContext* context = libraryContext();
  if (!context || !context->detectLeaks) return;
  // Nodes first: a node still out may be what holds an event.
  reportPool(nodePool, "node");
  reportPool(eventPool, "event");
}

void Scheduler::submit(NodePtr&& node) { submitSpan(std::span<NodePtr>(&node, 1)); }

void Scheduler::submitSpan(std::span<NodePtr> nodes) {
  bool full = false;
  std::uint32_t intake = 0;
  if (addSubmissions(nodes, full, intake).wake) wakeThread();
  if (full) awaitIntake(intake);
}

Scheduler::Handover Scheduler::submitSpanDeferred(std::span<NodePtr> nodes) {
  bool full = false;
  std::uint32_t intake = 0;
  Handover handover = addSubmissions(nodes, full, intake);
  if (!full) return handover;
  // The wait below needs the thread awake now.
  if (handover.wake) wakeThread();
  awaitIntake(intake);
  return {};
}

Scheduler::Handover Scheduler::addSubmissions(std::span<NodePtr> nodes, bool& full, std::uint32_t& intake) {
  if (nodes.empty()) return {};
  submitterProcessor.store(sched_getcpu(), std::memory_order_relaxed);
  Handover handover;
  std::unique_lock list(listLock);
  if (closed) {
    // Nothing takes the list any more: the nodes fail here, so that no
    // waiter hangs.
    list.unlock();
    failUnplaced(nodes, stoppedFailure(), nullptr);
    for (NodePtr& node : nodes)
      node.reset();
    return {};
  }
  // A node that brings unplaced nodes with it (a graph's, chained behind
  // it) would keep the submitter placing them all: the thread does that
  // while the submitter goes on.
  handover.placeable = nodes.size() == 1 && submissions.empty() && !stop &&
                       std::none_of(nodes[0]->dependencies.begin(), nodes[0]->dependencies.end(),
                                    [](const Dependency& dependency) { return dependency.node != nullptr; });
  for (NodePtr& node : nodes)
    submissions.push_back(std::move(node));
  workPending.store(1, std::memory_order_release);
  handover.wake = sleeping != 0;
  // Once the list is full the submitter waits for the next intake: a
  // submitter far ahead of the thread hands it nodes whose lines have left
  // every cache, and takes fresh nodes and events while the thread still
  // holds the used ones. Never after the stop: nothing takes the list then.
  full = submissions.size() >= initialSubmissionRoom && !stop;
  intake = intakeCount.load(std::memory_order_relaxed);
  if (full) submittersWaiting = 1;
  return handover;
}

void Scheduler::wakeThread() {
  std::lock_guard lock(*wakeMutex);
  wakeCondition.notify_one();
}

void Scheduler::placeOrWake(Handover handover) {
  if (handover.placeable && cycleLock.try_lock()) {
    runSubmitterCycle();
    return;
  }
  // A cycle runs: the thread's comes back for the list, and a submitter's
  // hands on what it finds there (runSubmitterCycle).
  if (handover.wake) wakeThread();
}

void Scheduler::runSubmitterCycle() {
  std::unique_lock gate(cycleLock, std::adopt_lock);
  {
    std::unique_lock list(listLock);
    if (stop) {
      // The thread takes the list once more as it leaves.
      list.unlock();
      gate.unlock();
      wakeThread();
      return;
    }
    // A spinning thread would come for the list only to find it empty.
    workPending.store(0, std::memory_order_relaxed);
    takeSubmissions(cycleBatch, list);
  }
  cycleCount.fetch_add(1, std::memory_order_relaxed);
  const bool deferred = runCycle();
  // What only the thread comes back to: deferred or waiting roots, and SDMA
  // engines to watch while their work is pending.
  const bool threadNeeded =
      deferred || !context.roots.empty() || !context.failedWork.empty() || watchesEngines(context);
  gate.unlock();
  bool wake = false;
  {
    std::lock_guard list(listLock);
    if (threadNeeded) cycleRequested = 1;
    // Nodes submitted while this cycle ran found it busy and left them.
    if (threadNeeded || !submissions.empty()) {
      workPending.store(1, std::memory_order_release);
      wake = sleeping != 0;
    }
  }
  if (wake) wakeThread();
}

void Scheduler::awaitIntake(std::uint32_t intake) const {
  // The thread takes the whole list in every cycle, and no cycle waits for a
  // submitter, so this ends.
  for (unsigned i = 0; i < intakePolls; ++i) {
    if (intakeCount.load(std::memory_order_acquire) != intake) return;
    pauseHint();
  }
  while (intakeCount.load(std::memory_order_acquire) == intake)
    intakeCount.wait(intake, std::memory_order_acquire);
}

void Scheduler::takeSubmissions(std::vector<NodePtr>& batch, std::unique_lock<ByteSpinLock>& list) {
  batch.swap(submissions);
  intakeCount.store(intakeCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  const bool waiting = std::exchange(submittersWaiting, std::uint8_t(0)) != 0;
  list.unlock();
  if (waiting) intakeCount.notify_all();
}

void Scheduler::addEmptyNode(NodeSpec nodeSpec) { addHostNode(std::move(nodeSpec), nullptr); }

void Scheduler::addHostNode(NodeSpec nodeSpec, const HostFunction& function) {
  NodePtr node = nodePool.get();
  HostNodeInfo& info = node->makeHost();
  info.function = function;
  node->event = nodeSpec.output ? std::move(nodeSpec.output) : getArmedEvent();
  node->addEventDependencies(nodeSpec.dependencies);
  submit(std::move(node));
}

HostQueue* Scheduler::nextPostingQueue() noexcept {
  const std::vector<HostQueue*>& queues = config.postingQueues;
  if (queues.empty()) return nullptr;
  return queues[postingTurn.fetch_add(1, std::memory_order_relaxed) % queues.size()];
}

bool Scheduler::isSleeping() const {
  std::lock_guard list(listLock);
  return sleeping != 0;
}

Scheduler::Statistics Scheduler::getStatistics() const {
  return {cycleCount.load(std::memory_order_relaxed), sleepCount.load(std::memory_order_relaxed),
          deferralCount.load(std::memory_order_relaxed), failureCount.load(std::memory_order_relaxed),
          chainCount.load(std::memory_order_relaxed)};
}

void Scheduler::pollWorkPending() const {
  // Woken onto the last submitter's processor (the kernel places a woken
  // thread near its waker), a spinning thread would keep the submitter
  // from running: there it sleeps at once.
  if (sched_getcpu() == submitterProcessor.load(std::memory_order_relaxed)) return;
  spinFor(idleSpinTime, [this] { return workPending.load(std::memory_order_acquire) != 0; });
}

bool Scheduler::idleWait(std::unique_lock<ByteSpinLock>& list, bool rootsWaiting) {
  // `rootsWaiting` also stands for SDMA work in flight, whose engine may
  // stop without anyone submitting anything, and for failed work waiting
  // for what it follows.
  while (submissions.empty() && !cycleRequested) {
    if (stop) return false;
    list.unlock();
    // Roots still waiting are rechecked after a short sleep; spinning before
    // every recheck would keep a processor busy for as long as they wait.
    if (!rootsWaiting) pollWorkPending();
    list.lock();
    if (!submissions.empty() || cycleRequested || stop) {
      workPending.store(0, std::memory_order_relaxed);
      continue;
    }
    // Sleeping is set and the wake mutex taken before the list lock goes,
    // so a submitter that sees the flag cannot notify before the wait.
    sleeping = 1;
    std::shared_ptr<std::mutex> mutex = wakeMutex;
    std::unique_lock wake(*mutex);
    list.unlock();
    sleepCount.fetch_add(1, std::memory_order_relaxed);
    if (rootsWaiting)
      wakeCondition.wait_for(wake, waitingRootsRecheck);
    else
      wakeCondition.wait(wake);
    wake.unlock();
    list.lock();
    mutex.reset();
    sleeping = 0;
    workPending.store(0, std::memory_order_relaxed);
    if (rootsWaiting && !stop) return true;
  }
  return true;
}

void Scheduler::run() {
  bool deferredLastCycle = false;
  // Roots or failed work wait, or SDMA work is pending: the idle wait comes
  // back to look.
  bool waiting = false;

  std::unique_lock list(listLock);
  for (;;) {
    // Checked every cycle: a queue that never drains would otherwise keep
    // the thread deferring past a shutdown.
    if (stop) break;
    if (!deferredLastCycle && submissions.empty() && !cycleRequested)
      if (!idleWait(list, waiting)) break;
    list.unlock();
    std::unique_lock gate(cycleLock);
    list.lock();
    cycleRequested = 0;
    // The flag stands for what this batch takes; left set, the next idle
    // wait would skip its spin and sleep at once.
    workPending.store(0, std::memory_order_relaxed);
    takeSubmissions(cycleBatch, list);
    cycleCount.fetch_add(1, std::memory_order_relaxed);
    deferredLastCycle = runCycle();
    waiting = !deferredLastCycle &&
              (!context.roots.empty() || !context.failedWork.empty() || watchesEngines(context));
    gate.unlock();
    // A cycle that only deferred waits for the GPU; give the processor to
    // whatever it may be waiting for (the simulated engines, host jobs).
    if (deferredLastCycle) sched_yield();
    list.lock();
  }
  list.unlock();
  std::lock_guard gate(cycleLock);
  list.lock();
  closed = 1;
  takeSubmissions(cycleBatch, list);
  try {
    intake(context, cycleBatch);
  } catch (...) {
    failUnplaced(cycleBatch, reportBackgroundFailure("scheduler"), nullptr);
    cycleBatch.clear();
  }
  abandon(context);
  flushHostQueues(context);
}

bool Scheduler::runCycle() {
  const std::size_t taken = cycleBatch.size();
  try {
    intake(context, cycleBatch);
    // Before the passes: what waits for work that completes now is placed
    // in this cycle.
    completeFailedWork(context);
    const bool deferred = runPasses(context);
    finishCycle(context);
    // Grown here, once the GPU lags enough to fill half of it, rather
    // than by a submitting thread under the list lock.
    if (cycleBatch.capacity() < 2 * taken) cycleBatch.reserve(2 * taken);
    return deferred;
  } catch (...) {
    // Failures of single nodes are handled where they are placed; this
    // keeps the thread alive should anything else throw.
    failCycle(context, cycleBatch, reportBackgroundFailure("scheduler"));
    try {
      publishHostQueues(context);
    } catch (...) {
      reportBackgroundFailure("scheduler");
    }
    return false;
  }
}

void Scheduler::flushHostQueues(DispatchContext& context) noexcept {
  try {
    publishHostQueues(context);
    return;
  } catch (...) {
    reportBackgroundFailure("scheduler");
  }
  // Nothing publishes after this: the jobs that could not be posted fail.
  Failure failure = makeFailure(cudaErrorCudartUnloading, "The scheduler stopped before the work was posted.");
  for (HostQueue* queue : context.touchedHost)
    queue->abandonStaged(failure);
  context.touchedHost.clear();
}

void Scheduler::abandon(DispatchContext& context) noexcept {
  // Nothing places these nodes any more: fail them so that no waiter hangs.
  failUnplaced(context.roots, stoppedFailure(), nullptr);
  context.roots.clear();
  // Nor does anything look at the failed work again: it completes now.
  for (DispatchContext::FailedWork& work : context.failedWork)
    work.end->completeFailed(work.failure);
  context.failedWork.clear();
  // Nor does anything watch the stopped engines: what they held fails now.
  for (DmaQueue* queue : context.watchedDma)
    if (Failure failure = queue->getStopFailure()) queue->failPending(failure, false);
}

void Scheduler::failCycle(DispatchContext& context, std::vector<NodePtr>& batch, const Failure& failure) noexcept {
  // The nodes intake had not taken are in no list the thread comes back to,
  // and a node being placed may hold others that no list names: dropped,
  // their events would never complete. Roots not reached stay for the next
  // cycle.
  failUnplaced(batch, failure, &context);
  failUnplaced(context.dispatchStack, failure, &context);
  batch.clear();
  context.waitList.clear();
  context.dispatchStack.clear();
}

void Scheduler::failFrame(DispatchContext& context, const DispatchContext::Frame& frame,
                          const Failure& failure) noexcept {
  // Pushing the dependency's frame may be what failed: then only the entry
  // names it, and dropped with the node it would never complete. Listed
  // here, it fails even when the walk below it runs out of memory.
  Node* descending = nullptr;
  if (frame.descended && frame.entry < frame.node->dependencies.size())
    descending = frame.node->dependencies[frame.entry].node.get();
  const std::array<Node*, 2> nodes{frame.node, descending};
  failUnplaced(nodes, failure, &context);
}

} // namespace quorvane::Graph
