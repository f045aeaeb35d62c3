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
  StreamWork work = StreamWork::empty(target.scheduler, "event wait node");
  work.exit->dependencies.push_back({{}, standIn});
  lowered.waitedEvents.try_emplace(standIn.get(), EventBinding{standIn, node.event});
  return work;
}

void installRecordedEvent(CUevent_st* object, quorvane::Graph::Scheduler& scheduler,
                          const quorvane::Graph::EventPtr& event) {
  // Another process sees only the shared block: the record takes a slot
  // there, cleared once this launch's record node has completed.
  if (object->block) {
    handleIpcEventRecord(*object, scheduler, event);
    return;
  }
  EventLock lock(*object);
  object->setCurrentLocked(event);
}

quorvane::Graph::EventPtr currentEventOf(CUevent_st* object, quorvane::Graph::Scheduler& scheduler) {
  if (object->block) return submitIpcEventWait(*object, scheduler);
  return object->getCurrent();
}

} // namespace quorvane::Template
