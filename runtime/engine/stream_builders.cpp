// The stream's own work items: event waits, host functions and fences.
#include <vector>

#include <llvm/ADT/SmallVector.h>

#include "foundation/library_context_access.h"
#include "engine/cuda_event.h"
#include "engine/host_chain.h"
#include "engine/host_queue.h"
#include "engine/scheduler.h"
#include "engine/stream.h"

namespace quorvane {
namespace {

/// Throws the first failure a wait for `events` takes, as the waiting
/// operation's own.
template <class Range>
void throwFirstFailure(const Range& events) {
  for (const Graph::EventPtr& event : events)
    if (Graph::Failure failure = event->failureForWaiters()) throw *failure;
}

} // namespace

StreamWork Stream::getEventsWait(std::span<const Graph::EventPtr> events) {
  Graph::NodePtr node = scheduler->getNode();
  Graph::HostNodeInfo& host = node->makeHost();
  // A failed event is waited for even when it is done: its failure is what
  // the wait takes, as the failure of this stream's operation.
  for (const Graph::EventPtr& event : events)
    if (event && (!event->isDone() || event->failureForWaiters())) node->dependencies.push_back({nullptr, event});
  StreamWork work;
  if (node->dependencies.empty()) return work;
  // The end of another stream's operation hands nothing on to what waits
  // for it (its stream reports its failure): the wait takes it itself.
  llvm::SmallVector<Graph::EventPtr, 2> ends;
  for (const Graph::Dependency& dependency : node->dependencies)
    if (dependency.event->endsOperation()) ends.push_back(dependency.event);
  if (ends.size() > host.events.size()) {
    host.function = [awaited = std::vector<Graph::EventPtr>(ends.begin(), ends.end())](const Graph::HostFnArgs&) {
      throwFirstFailure(awaited);
    };
  } else if (!ends.empty()) {
    for (Graph::EventPtr& end : ends) host.events[host.eventCount++] = std::move(end);
    host.function = [](const Graph::HostFnArgs& awaited) { throwFirstFailure(awaited); };
  }
  node->event = scheduler->getArmedEvent();
  work.entry = node.get();
  work.exit = node;
  work.addNode(std::move(node));
  return work;
}

StreamWork Stream::getCudaEventWait(CUevent_st& event) {
  if (event.block) {
    std::uint32_t slot = event.block->acquireCurrentSlot();
    if (!slot) return StreamWork();
    // The closure holds the block (and its waiter reference on the slot)
    // until it has run, whatever happens to the event meanwhile.
    auto wait = [block = event.block, slot] { block->waitSlot(slot); };
    try {
      return getCallback("ipc event wait", std::move(wait), true);
    } catch (...) {
      event.block->word(slot).fetch_sub(1, std::memory_order_acq_rel);
      throw;
    }
  }
  TrapSources traps;
  Graph::EventPtr current = event.getCurrent(traps);
  if (!current) return StreamWork();
  // A trap of the work waited for is reported by the stream's next wait.
  followTrapsOf(traps);
  return getEventsWait(std::span<const Graph::EventPtr>(&current, 1));
}

StreamWork Stream::getCallback(Debug::Argument<const char*> name, std::function<void()> function,
                               bool waitForPinning) {
  // An empty function fails when the node runs, as the stream's failure.
  if (!function) function = [] { throw std::bad_function_call(); };
  StreamWork work = StreamWork::hostNode(*scheduler, std::move(function), name);
  work.waitForPinning = waitForPinning;
  return work;
}

void Stream::addHostFunction(std::function<void()> function) {
  StreamWork work = getCallback("host function", std::move(function), true);
  enqueue(work);
}

void Stream::addHostFunctionAfterFailures(Debug::Argument<const char*> name, std::function<void()> function) {
  StreamWork work = getCallback(name, std::move(function), true);
  work.exit->getHost().runsAfterFailure = 1;
  enqueue(work);
}

void Stream::addDeletion(std::function<void()> function) {
  StreamWork work = getCallback("deletion", std::move(function), true);
  work.exit->getHost().runsAfterFailure = 1;
  work.endsStream = 1;
  enqueue(work);
}

void Stream::addStatusCallback(std::function<void(const veldo::ErrorCodeException<cudaError>* pending)> function) {
  // The stream's earlier work has ended, failed or not, and its failures
  // are with the stream by then: handing the last event settles an eventless
  // last dispatch first, whose marker completes after it.
  StreamWork work = StreamWork::hostFunctionNode(
      *scheduler, [function = std::move(function), failures = failures](const Graph::HostFnArgs&) {
        const Graph::Failure pending = failures->peek();
        function(pending.get());
      });
  work.exit->getHost().runsAfterFailure = 1;
  work.waitForPinning = 1;
  work.handsLastEvent = 1;
  enqueue(work);
}

void Stream::addCallback(Debug::Argument<const char*> name, void (*function)(void*), void* userData) {
  if (isCapturing()) {
    captureHostFunction(*this, function, userData);
    return;
  }
  if (!function) {
    StreamWork work = getCallback(name, nullptr, true);
    enqueue(work);
    return;
  }
  if (postHostFunction(function, userData)) return;
  // Two pointers fit the function's own storage: no allocation per call.
  Graph::HostFunction call = [function, userData](const Graph::HostFnArgs&) { function(userData); };
  StreamWork work = StreamWork::hostFunctionNode(*scheduler, std::move(call));
  work.waitForPinning = 1;
  enqueue(work);
}

bool Stream::postHostFunction(void (*function)(void*), void* userData) {
  // Blocking streams and the legacy stream also order behind each other's
  // work: only the scheduler sees all of it.
  if (legacyLink.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<ByteSpinLock> lock(workLock);
    // A new run starts behind work that is done: the chain then waits for
    // nothing.
    const bool startsRun = !chainIsLast;
    if (startsRun && (lastDispatch || !last->isDone())) return false;
    // A pending unpin may be done by work the scheduler has yet to place.
    if (pinningEvent && !pinningEvent->isDone()) return false;
    if (!chain) {
      // A stream keeps its queue: the others stay asleep.
      Graph::HostQueue* queue = scheduler->nextPostingQueue();
      if (!queue) return false;
      chain = queue->openChain();
      chain->reportTo(failures);
    }
    // Posted under the last-event lock: a reader settling the last event
    // meanwhile posts to the same chain.
    std::lock_guard<ByteSpinLock> lastLock(lastEventLock);
    bool posted = false;
    try {
      posted = chain->post(function, userData, startsRun);
    } catch (...) {
      // Queued all the same (only its job is not): what follows goes behind it.
      chainIsLast = chainUnsettled = true;
      throw;
    }
    if (!posted) return false;
    chainIsLast = true;
    chainUnsettled = true;
  }
  if (library->launchBlocking) synchronize();
  return true;
}

void Stream::settleLastLocked() {
  if (!chainUnsettled && !lastDispatch) return;
  Graph::EventPtr marker = scheduler->getArmedEvent();
  marker->reportsTo(failures);
  if (chainUnsettled) {
    chain->postMarker(marker);
    chainUnsettled = false;
  } else {
    // An empty barrier follows the dispatch on its queue; only the last
    // dispatch of a run of launches needs it. A dispatch the scheduler
    // failed has put its failure with the stream (Node::endsOperationOf).
    Graph::NodePtr barrier = scheduler->getNode();
    barrier->makeBarrier();
    barrier->device = lastDispatch->device;
    barrier->event = marker;
    barrier->dependencies.push_back({lastDispatch, {}});
    scheduler->submit(std::move(barrier));
    lastDispatch.reset();
  }
  last = std::move(marker);
}

StreamWork Stream::getMemoryFence(hsa_signal_t waitSignal, hsa_signal_t completionSignal) {
  Graph::NodePtr node = scheduler->getNode();
  Graph::BarrierNodeInfo& barrier = node->makeBarrier();
  barrier.waitSignal = waitSignal.handle;
  barrier.completionSignal = completionSignal.handle;
  node->device = device;
  node->event = scheduler->getArmedEvent();
  StreamWork work;
  work.entry = node.get();
  work.exit = node;
  work.addNode(std::move(node));
  return work;
}

} // namespace quorvane
