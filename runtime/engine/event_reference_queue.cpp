#include "engine/event_reference_queue.h"

namespace quorvane::Graph {

EventReferenceQueue::~EventReferenceQueue() = default;

void EventReferenceQueue::add(EventPtr&& event, bool isOutput) {
  if (!isOutput) {
    pendingInputs.push_back(std::move(event));
    return;
  }
  heldEvents.push_back(std::move(event));
  for (EventPtr& input : pendingInputs)
    heldEvents.push_back(std::move(input));
  pendingInputs.clear();
}

std::size_t EventReferenceQueue::retire() noexcept {
  std::size_t count = 0;
  while (!heldEvents.empty() && heldEvents.front()->getValue() <= 0) {
    heldEvents.pop_front();
    ++count;
  }
  return count;
}

std::size_t EventReferenceQueue::failPending(const Failure& failure) noexcept {
  std::size_t count = 0;
  for (const EventPtr& event : heldEvents)
    if (event->producer.load(std::memory_order_relaxed) == this && !event->isDone() && event->completeFailed(failure))
      ++count;
  return count;
}

} // namespace quorvane::Graph
