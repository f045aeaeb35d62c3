#include "engine/cuda_event.h"

#include "engine/event_failure.h"
#include "engine/event_times.h"
#include "engine/scheduler.h"

bool CUevent_st::isDone() {
  if (block) return block->isDone();
  quorvane::EventLock guard(*this);
  return !current || current->isDone();
}

quorvane::Graph::EventPtr CUevent_st::getCurrent() {
  quorvane::EventLock guard(*this);
  return current;
}

quorvane::Graph::EventPtr CUevent_st::getCurrent(llvm::SmallVectorImpl<quorvane::Graph::EventPtr>& others,
                                                 quorvane::TrapSources& traps) {
  quorvane::EventLock guard(*this);
  others.append(followed.begin(), followed.end());
  traps = trapSources;
  return current;
}

quorvane::Graph::EventPtr CUevent_st::getCurrent(quorvane::TrapSources& traps) {
  quorvane::EventLock guard(*this);
  traps = trapSources;
  return current;
}

namespace quorvane {

void handleIpcEventRecord(CUevent_st& event, Graph::Scheduler& scheduler, const Graph::EventPtr& completion) {
  IpcEventBlock& block = *event.block;
  block.lock();
  if (!completion || completion->isDone()) {
    block.setCurrentSlot(0);
    block.unlock();
    return;
  }
  std::uint32_t slot = 0;
  while ((slot = block.claimSlot()) == 0) {
    // Every slot is pending or held by a waiter: let them finish.
    block.unlock();
    IpcEventBlock::sleepMicroseconds(100);
    block.lock();
  }
  block.setCurrentSlot(slot);
  block.unlock();
  try {
    // The closure keeps the block attached until it has run, even when the
    // event is destroyed first.
    Graph::NodePtr node = scheduler.getNode();
    Graph::HostNodeInfo& info = node->makeHost();
    info.function = [held = event.block, slot](const Graph::HostFnArgs&) { held->completeSlot(slot); };
    info.runsAfterFailure = 1;
    node->dependencies.push_back({nullptr, completion});
    node->event = scheduler.getArmedEvent();
    scheduler.submit(std::move(node));
  } catch (...) {
    // Nothing will clear the slot: waiters must not wait for it.
    block.completeSlot(slot);
    throw;
  }
}

Graph::EventPtr submitIpcEventWait(CUevent_st& event, Graph::Scheduler& scheduler) {
  std::uint32_t slot = event.block->acquireCurrentSlot();
  if (!slot) return {};
  try {
    // The closure holds the block and its waiter reference on the slot
    // until it has run, whatever happens to the event meanwhile.
    Graph::NodePtr node = scheduler.getNode();
    node->makeHost().function = [held = event.block, slot](const Graph::HostFnArgs&) { held->waitSlot(slot); };
    node->event = scheduler.getArmedEvent();
    Graph::EventPtr completion = node->event;
    scheduler.submit(std::move(node));
    return completion;
  } catch (...) {
    event.block->word(slot).fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
}

} // namespace quorvane

namespace quorvane {

namespace {

/// A stamp of an earlier record on an idle stream that only the event still
/// holds (its lock held, so no copy is made meanwhile): done, unfailed, timed
/// and completed by no queue, whose times are its own two fields. What
/// earlier holders did before dropping theirs happens before.
bool isOwnHostStamp(const Graph::Event* current) {
  if (!current || current->refCount.load(std::memory_order_acquire) != 1) return false;
  QUORVANE_HAPPENS_AFTER(&current->refCount);
  return current->isTimed() && !current->producer.load(std::memory_order_relaxed) && current->isDone() &&
         !Graph::hasFailed(*current);
}

} // namespace

void setEventCompletion(CUevent_st& event, Graph::Scheduler& scheduler, Graph::EventPtr completion,
                        llvm::SmallVectorImpl<Graph::EventPtr>&& followed, TrapSources&& traps) {
  if (event.timing && completion->isDone() && !Graph::hasFailed(*completion)) {
    std::uint64_t now = Graph::getSystemTimestamp();
    // A wait on the stamp reports the failures of the stream it was taken
    // on, as a wait on the stream's work would.
    const std::shared_ptr<Graph::StreamFailures> failures = completion->failuresReportedTo();
    {
      // Stamped again in place: no pooled event to arm and complete, none to
      // give back.
      EventLock guard(event);
      if (isOwnHostStamp(event.current.get()) && event.current->failuresReportedTo() == failures) {
        event.current->start.store(now, std::memory_order_relaxed);
        event.current->end.store(now, std::memory_order_relaxed);
        event.followed = std::move(followed);
        event.trapSources = std::move(traps);
        return;
      }
    }
    Graph::EventPtr stamped = scheduler.getArmedEvent();
    stamped->flags.fetch_or(Graph::Event::timingFlag);
    stamped->start.store(now, std::memory_order_relaxed);
    stamped->end.store(now, std::memory_order_relaxed);
    if (failures) stamped->reportsTo(failures);
    stamped->completeOnHost();
    completion = std::move(stamped);
  }
  EventLock guard(event);
  event.setCurrentLocked(std::move(completion), std::move(followed), std::move(traps));
}

} // namespace quorvane
