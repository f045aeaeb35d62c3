#include "engine/event_reference_queue.h"

#include <llvm/ADT/SmallPtrSet.h>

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

std::size_t EventReferenceQueue::failPending(const Failure& failure, bool inOrder) noexcept {
  std::size_t count = 0;
  // Each output is followed by the inputs of its packet. An event of this
  // queue seen again later is an input of a later packet, as is one that
  // is already done.
  llvm::SmallPtrSet<const Event*, 16> outputs;
  Event* candidate = nullptr;
  bool inputsDone = true;
  auto failCandidate = [&] {
    if (candidate && candidate->completeFailed(failure)) ++count;
  };
  for (const EventPtr& event : heldEvents) {
    const bool output = event->producer.load(std::memory_order_relaxed) == this && !event->isDone() &&
                        outputs.insert(event.get()).second;
    if (!output) {
      if (!event->isDone()) inputsDone = false;
      continue;
    }
    if (inOrder && !inputsDone) return count;
    failCandidate();
    candidate = event.get();
  }
  if (!inOrder || inputsDone) failCandidate();
  return count;
}

} // namespace quorvane::Graph
