// The stream's own work items: event waits, host functions and fences.
#include "core/foundation/library_context_access.h"
#include "engine/cuda_event.h"
#include "engine/host_queue.h"
#include "engine/scheduler.h"
#include "engine/stream.h"

namespace quorvane {

StreamWork Stream::getEventsWait(std::span<const Graph::EventPtr> events) {
  Graph::NodePtr node = scheduler->getNode();
  node->makeHost();
  for (const Graph::EventPtr& event : events)
    if (event && !event->isDone()) node->dependencies.push_back({nullptr, event});
  StreamWork work;
  if (node->dependencies.empty()) return work;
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
  Graph::EventPtr current = event.getCurrent();
  if (!current) return StreamWork();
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

void Stream::addCleanup(std::function<void()> function) {
  StreamWork work = getCallback("clean-up", std::move(function), true);
  work.exit->getHost().runsAfterFailure = 1;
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
  // Two pointers fit the function's own storage: no allocation per call.
  Graph::HostFunction call = [function, userData](const Graph::HostFnArgs&) { function(userData); };
  if (postHostFunction(call)) return;
  StreamWork work = StreamWork::hostFunctionNode(*scheduler, std::move(call));
  work.waitForPinning = 1;
  enqueue(work);
}

bool Stream::postHostFunction(Graph::HostFunction& function) {
  // Blocking streams and the legacy stream also order behind each other's
  // work: only the scheduler sees all of it.
  if (legacyLink.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<ByteSpinLock> lock(workLock);
    Graph::HostQueue* queue = lastPostedOn;
    if (!queue && (lastDispatch || !last->isDone())) return false;
    // A pending unpin may be done by work the scheduler has yet to place.
    if (pinningEvent && !pinningEvent->isDone()) return false;
    // A stream keeps its queue: the others stay asleep.
    if (!queue) queue = scheduler->nextPostingQueue();
    if (!queue) return false;
    Graph::HostNodeInfo info;
    info.function = std::move(function);
    // Posted under the last-event lock: a reader settling the last event
    // meanwhile would put a second follower behind the same leader.
    std::lock_guard<ByteSpinLock> lastLock(lastEventLock);
    // The job still reads both (a function it follows stands for `last`):
    // a failure of either fails it, as on the scheduler's path.
    Graph::EventPtr waits[2] = {postedLeader ? Graph::EventPtr() : last, pinningEvent};
    postedLeader = queue->post(info, waits, Graph::EventPtr(), {postedLeader, true});
    lastPostedOn = queue;
  }
  if (library->launchBlocking) synchronize();
  return true;
}

void Stream::settleLastLocked() {
  if (!postedLeader && !lastDispatch) return;
  Graph::EventPtr marker = scheduler->getArmedEvent();
  if (postedLeader) {
    Graph::HostNodeInfo empty;
    lastPostedOn->post(empty, {}, marker, {postedLeader, false});
    postedLeader = 0;
  } else {
    // An empty barrier follows the dispatch on its queue and fails when the
    // dispatch did; only the last dispatch of a run of launches needs it.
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
