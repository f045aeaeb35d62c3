// Event-record and event-wait nodes: bound to their event object anew at
// every launch of the bake (see the baked graph's event translation).
#include "engine/cuda_event.h"
#include "engine/scheduler.h"
#include "graph/stream_lowering.h"

namespace quorvane::Template {

StreamWork lowerEventRecord(const LoweringTarget& target, const EventRecordNode& node, LoweredGraph& lowered) {
  StreamWork work = StreamWork::empty(target.scheduler, "event record node");
  // Timed, so that the record carries the times of its run: the event an
  // executable graph records into may be timed whichever it is bound to
  // later, and elapsed times are read from these.
  work.exit->event->flags.fetch_or(quorvane::Graph::Event::timingFlag);
  // The event object changes only when a launch installs its own record:
  // the template event is never completed and must not be waited for.
  lowered.recordedEvents.try_emplace(work.exit->event.get(), EventBinding{work.exit->event, node.event});
  return work;
}

StreamWork lowerEventWait(const LoweringTarget& target, const EventWaitNode& node, LoweredGraph& lowered) {
  // Every launch waits for the record current at that launch, so the wait
  // stands for the event whether or not it is pending while lowering.
  quorvane::Graph::EventPtr standIn = target.scheduler.getArmedEvent();
  // As a stream's event wait: the end of another stream's operation hands
  // its failure on to nothing that follows it, so the wait takes it.
  StreamWork work = StreamWork::hostFunctionNode(target.scheduler, [](const quorvane::Graph::HostFnArgs& awaited) {
    for (const quorvane::Graph::EventPtr& event : awaited)
      if (event && event->endsOperation())
        if (quorvane::Graph::Failure failure = event->failureForWaiters()) throw *failure;
  });
  quorvane::Graph::HostNodeInfo& host = work.exit->getHost();
  host.events[host.eventCount++] = standIn;
  work.exit->dependencies.push_back({{}, standIn});
  // It ends an operation: its failure is the launch's stream's to report
  // (installed by the launch), not handed to the graph's later nodes, which
  // may already wait for it on the GPU and run all the same.
  work.exit->event->markOperationEnd();
  lowered.waitExits.insert(work.exit->event.get());
  lowered.waitedEvents.try_emplace(standIn.get(), EventBinding{standIn, node.event});
  return work;
}

void installRecordedEvent(CUevent_st* object, quorvane::Graph::Scheduler& scheduler,
                          const quorvane::Graph::EventPtr& event, std::span<const quorvane::TrapSource> traps) {
  // Another process sees only the shared block: the record takes a slot
  // there, cleared once this launch's record node has completed.
  if (object->block) {
    handleIpcEventRecord(*object, scheduler, event);
    return;
  }
  llvm::SmallVector<quorvane::Graph::EventPtr, 2> followed;
  TrapSources sources(traps.begin(), traps.end());
  EventLock lock(*object);
  object->setCurrentLocked(event, std::move(followed), std::move(sources));
}

quorvane::Graph::EventPtr currentEventOf(CUevent_st* object, quorvane::Graph::Scheduler& scheduler,
                                         quorvane::TrapSources& traps) {
  if (object->block) return submitIpcEventWait(*object, scheduler);
  TrapSources own;
  quorvane::Graph::EventPtr current = object->getCurrent(own);
  addTrapSources(traps, own);
  return current;
}

} // namespace quorvane::Template
