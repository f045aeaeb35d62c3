// Stream construction, enqueue, synchronize and the last event.
#include "engine/stream.h"

#include <mutex>

#include <sched.h>

#include <llvm/ADT/SmallVector.h>

#include "foundation/library_context_access.h"
#include "foundation/race_annotations.h"
#include "engine/argument_pools.h"
#include "engine/background_failure.h"
#include "engine/event_failure.h"
#include "engine/host_chain.h"
#include "engine/scheduler.h"
#include "engine/stream_context.h"
#include "memory/memory_allocator.h"

namespace quorvane {

std::uint64_t Stream::takeSerial() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Stream::Stream(StreamContext& owner, Device* device, std::uint32_t flags)
    : owner(&owner), device(device), flags(flags), library(libraryContext()),
      scheduler(library->scheduler.get()), failures(std::make_shared<Graph::StreamFailures>()) {
  last = scheduler->getArmedEvent();
  last->completeOnHost();
}

Stream::~Stream() {
  // Functions still on the chain run; the ring goes back to its queue after
  // them. A dispatch ran before the last event completed: asking for that
  // event settled it (its node names the stream's failures,
  // Node::endsOperationOf).
  if (chain) chain->release();
  lastDispatch.reset();
  helperStreams.clear();
  delete argumentPools.load(std::memory_order_acquire);
  if (cooperative.owned) cooperative.allocator->free(cooperative.address, 12 * cooperative.size);
  userPointers.clear();
  abandonCapture(*this);
  helperToken.reset();
  followed.clear();
  pinningEvent.reset();
  stagingEvent.reset();
  last.reset();
  if (staging.owned && staging.allocator) staging.allocator->free(staging.address, staging.size);
}

void Stream::setLegacyLink(Stream* legacy) noexcept {
  QUORVANE_HAPPENS_BEFORE(&legacyLink);
  legacyLink.store(legacy, std::memory_order_release);
}

Graph::EventPtr Stream::readLastEvent() {
  std::lock_guard<ByteSpinLock> lock(lastEventLock);
  settleLastLocked();
  return last;
}

bool Stream::isIdle() { return readLastEvent()->isDone(); }

std::size_t Stream::linkEntry(StreamWork& work, Stream*& legacyLocked) {
  Graph::Node& entry = *work.entry;
  // Read once: the context may link this stream meanwhile.
  Stream* legacyLink = this->legacyLink.load(std::memory_order_acquire);
  QUORVANE_HAPPENS_AFTER(&this->legacyLink);
  // First, so that the scheduler chains the entry onto the node it follows.
  const std::size_t lastSlot = entry.dependencies.size();
  entry.dependencies.emplace_back();
  if (legacyLink == this) {
    // The legacy stream waits for the last work of every blocking stream.
    llvm::SmallVector<Graph::EventPtr, 8> blocking;
    owner->collectBlockingStreamEvents(blocking);
    followed.clear();
    for (Graph::EventPtr& event : blocking) {
      if (!event) continue;
      followed.push_back(event);
      entry.dependencies.push_back({nullptr, std::move(event)});
    }
  } else if (legacyLink) {
    // A blocking stream waits for the legacy stream's pending work; the
    // legacy stream's lock stays held until the work is submitted, so
    // legacy work enqueued meanwhile sees this work as the blocking
    // stream's last.
    legacyLink->workLock.lock();
    legacyLocked = legacyLink;
    Graph::EventPtr legacyLast = legacyLink->readLastEvent();
    if (!legacyLast->isDone()) entry.dependencies.push_back({nullptr, legacyLast});
    // Done, it still orders: its failure, not reported yet, is this
    // stream's next wait's to report.
    followed.assign(1, std::move(legacyLast));
  }
  if (work.waitForPinning && pinningEvent) entry.dependencies.push_back({nullptr, pinningEvent});
  return lastSlot;
}

void Stream::claimLastLocked(Graph::Dependency& slot) noexcept {
  // The dispatch's reference moves over: this thread never touches the
  // count of a node the scheduler may be placing.
  if (lastDispatch)
    slot.node = std::move(lastDispatch);
  else
    slot.event = last;
}

void Stream::linkSideChain(Graph::Node* head, Graph::NodePtr& tail, Graph::EventPtr& sideEvent) {
  if (!head) return;
  Graph::EventPtr previous = std::move(sideEvent);
  if (previous) head->dependencies.push_back({nullptr, std::move(previous)});
  if (tail) sideEvent = tail->event;
}

void Stream::enqueue(StreamWork& work) {
  // Tickets keep argument-pool slots in submission order; no lock is held.
  work.ticket.awaitTurn();
  // Read before the work is submitted: work that deletes this stream may
  // run before the submission returns.
  const bool launchBlocking = library->launchBlocking && !work.endsStream;
  Graph::Scheduler* const placer = scheduler;
  // The call reports a failure of the work it waits for: the stream, which
  // may go meanwhile, must not report it again.
  const std::shared_ptr<Graph::StreamFailures> reportedByCall = work.waitEvent ? failures : nullptr;
  StreamContext* const context = owner;
  // The other streams' work the call's wait covers: the call reports their
  // failures, so the stream's next wait does not.
  llvm::SmallVector<Graph::EventPtr, 2> coveredFollowed;
  // Work onto an idle stream is placed by this thread (Scheduler::placeOrWake).
  bool placeHere = false;
  Graph::Scheduler::Handover handover;
  Stream* legacyLocked = nullptr;
  {
    std::unique_lock<ByteSpinLock> lock(workLock);
    std::unique_lock<ByteSpinLock> lastLock(lastEventLock, std::defer_lock);
    std::size_t lastSlot = 0;
    try {
      if (work.entry) {
        lastSlot = linkEntry(work, legacyLocked);
        if (work.waitCoversStream) {
          coveredFollowed = std::move(followed);
          followed.clear();
        }
      }
      linkSideChain(work.stagingHead, work.stagingTail, stagingEvent);
      linkSideChain(work.pinningHead, work.pinningTail, pinningEvent);
      // Taken once for settling and claiming: every launch passes here.
      lastLock.lock();
      // Work from the scheduler cannot follow a posted function on its
      // chain; it follows a last dispatch without an event.
      if (chainUnsettled || (work.handsLastEvent && lastDispatch)) settleLastLocked();
      placeHere = !lastDispatch && last->isDone();
      // A dispatch onto a stream whose work is all done takes an event of
      // its own: a synchronize right after waits for its completion signal
      // instead of placing a barrier behind it. Behind pending work,
      // dispatches stay without one (see lastDispatch).
      if (work.exit && !work.exit->event && !lastDispatch && last->isDone())
        work.exit->event = scheduler->getArmedEvent();
      // The operation's failure goes to the stream, not to what follows.
      if (work.exit && work.exit->event) work.exit->event->reportsTo(failures);
      if (work.handsLastEvent) {
        Graph::HostNodeInfo& host = work.exit->getHost();
        host.events[host.eventCount++] = last;
      }
    } catch (...) {
      if (lastLock.owns_lock()) lastLock.unlock();
      if (legacyLocked) legacyLocked->workLock.unlock();
      lock.unlock();
      // Later launches wait for this ticket, and the pool for its guard.
      work.ticket.giveBack();
      throw;
    }
    if (work.entry) {
      Graph::Dependency& slot = work.entry->dependencies[lastSlot];
      // Work that does not become the last leaves the last dispatch
      // where it is.
      if (work.exit || !lastDispatch)
        claimLastLocked(slot);
      else
        slot.node = lastDispatch;
    }
    if (work.exit) {
      chainIsLast = false;
      if (work.exit->event) {
        last = work.exit->event;
      } else {
        // Only a dispatch comes without an event, and it follows the last
        // work (its entry claimed it above). Should the scheduler fail it,
        // the event it then gets reports to this stream.
        work.exit->endsOperationOf = failures.get();
        lastDispatch = std::move(work.exit);
      }
    }
    lastLock.unlock();
    // Dropped while the node is still this thread's alone: once submitted,
    // the scheduler reads its count, and a late release would pull the line
    // back from it.
    work.exit.reset();
    if (work.nodeCount) {
      std::span<Graph::NodePtr> nodes(work.nodes.data(), work.nodeCount);
      if (placeHere)
        handover = scheduler->submitSpanDeferred(nodes);
      else
        scheduler->submitSpan(nodes);
    }
    work.nodeCount = 0;
    if (legacyLocked) legacyLocked->workLock.unlock();
  }
  work.ticket.countIn();
  // With the stream's locks let go: a cycle may complete work whose waiters
  // take them.
  if (placeHere) placer->placeOrWake(handover);
  if (work.waitEvent) {
    work.waitEvent->wait();
    // Once the stream's earlier work has ended, its failure is with the
    // stream: a call that waited for that work reports it, as a synchronize
    // would, whichever engine ran the work and whenever it stopped; so is
    // the failure of the other streams' work before it. It is the first
    // failure, so it goes before the work's own.
    Graph::Failure failure =
        Graph::takeFirstFailure(work.waitCoversStream ? reportedByCall->take() : nullptr, coveredFollowed);
    if (work.waitEvent->failure()) {
      reportedByCall->markReported(work.waitEvent->getFailure());
      if (!failure) failure = work.waitEvent->getFailure();
    }
    if (failure) throw *failure;
    // A kernel that trapped completed like any other: its context's flags
    // say it failed.
    if (work.waitCoversStream) {
      context->checkDeviceTraps();
      reportTraps(reportedByCall->takeTraps());
    }
  }
  if (launchBlocking) synchronize();
}

void Stream::returnArgumentBuffer(std::uint32_t* ticketCounter, std::uint32_t ticket,
                                  Graph::Event* guard) noexcept {
  if (ticketCounter) {
    while (__atomic_load_n(ticketCounter, __ATOMIC_ACQUIRE) < ticket) sched_yield();
    __atomic_fetch_add(ticketCounter, 1, __ATOMIC_ACQ_REL);
  }
  if (!guard || guard->isDone()) return;
  // The pool reuses its memory once the guard completes: not before the
  // kernels already enqueued on this stream are done with it. Posted host
  // functions after `last` follow work that was done when they were posted.
  Graph::EventPtr lastWork;
  {
    std::lock_guard<ByteSpinLock> lock(lastEventLock);
    if (lastDispatch) {
      try {
        settleLastLocked();
      } catch (...) {
        // Nothing tells when the dispatches end: the pool goes on rather
        // than waiting forever, and the guard carries the failure.
        guard->completeFailed(Graph::reportBackgroundFailure("argument memory"));
        return;
      }
    }
    lastWork = last;
  }
  lastWork->wait();
  guard->completeOnHost();
}

void Stream::synchronize() {
  Graph::EventPtr lastWork;
  Graph::EventPtr pinning;
  llvm::SmallVector<Graph::EventPtr, 2> others;
  {
    std::lock_guard<ByteSpinLock> lock(workLock);
    lastWork = readLastEvent();
    pinning = pinningEvent;
    others = std::move(followed);
    followed.clear();
  }
  // Both are waited for before a failure is thrown: a caller that sees the
  // error may free memory that a pending unpin still names.
  lastWork->wait();
  if (pinning) pinning->wait();
  if (Graph::Failure failure = Graph::takeFirstFailure(failures->take(), others)) throw *failure;
  reportTraps(failures->takeTraps());
}

bool Stream::query() {
  llvm::SmallVector<Graph::EventPtr, 2> others;
  {
    std::lock_guard<ByteSpinLock> lock(workLock);
    if (!lastEvent(false, true)->isDone()) return false;
    // Done before the last work: what it followed is done as well.
    others = std::move(followed);
    followed.clear();
  }
  if (Graph::Failure failure = Graph::takeFirstFailure(failures->take(), others)) throw *failure;
  owner->checkDeviceTraps();
  reportTraps(failures->takeTraps());
  return true;
}

void Stream::appendFollowed(llvm::SmallVectorImpl<Graph::EventPtr>& events) const {
  events.append(followed.begin(), followed.end());
}

void Stream::followTrapsOf(std::span<const TrapSource> sources) {
  if (!sources.empty()) failures->followTraps(sources, owner->trapSource());
}

void Stream::appendTrapSources(TrapSources& sources) const {
  const TrapSource own = owner->trapSource();
  addTrapSources(sources, std::span<const TrapSource>(&own, 1));
  failures->appendTraps(sources);
}

void Stream::synchronizeForCall() {
  synchronize();
  owner->checkDeviceTraps();
}

void Stream::takeDeviceTraps() {
  // A trapped kernel completed like any other: only the flags say it failed.
  owner->checkDeviceTraps();
}

Graph::EventPtr Stream::lastEvent(bool timing, bool includeSideEvents) {
  Graph::EventPtr current = readLastEvent();
  auto covered = [&](const Graph::EventPtr& side) { return !side || side == current || side->isDone(); };
  bool sidesCovered = !includeSideEvents || (covered(stagingEvent) && covered(pinningEvent));
  if ((!timing || current->isTimed()) && sidesCovered) return current;

  Graph::NodePtr marker = scheduler->getNode();
  marker->makeHost();
  marker->event = scheduler->getArmedEvent();
  marker->event->reportsTo(failures);
  if (timing) marker->event->flags.fetch_or(Graph::Event::timingFlag);
  marker->dependencies.push_back({nullptr, current});
  if (includeSideEvents) {
    for (const Graph::EventPtr* side : {&stagingEvent, &pinningEvent})
      if (*side && !(*side)->isDone()) marker->dependencies.push_back({nullptr, *side});
  }
  Graph::EventPtr result = marker->event;
  {
    std::lock_guard<ByteSpinLock> lock(lastEventLock);
    last = result;
    chainIsLast = false;
  }
  scheduler->submit(std::move(marker));
  return result;
}

} // namespace quorvane
