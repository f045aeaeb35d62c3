// The part of a hardware queue that keeps completion events alive while the
// GPU may still touch their signals.
#pragma once

#include <deque>
#include <vector>

#include <quorvane/export.h>

#include "engine/event.h"
#include "engine/queue.h"

namespace quorvane::Graph {

/// Packets in flight read the signals of the events they wait for and write
/// the signal of the event they complete. Each such event is held here until
/// an output event added after it has completed, so that no signal goes back
/// to the pool (and is re-armed for other work) while a packet still uses it.
class QUORVANE_EXPORT EventReferenceQueue : public Queue {
public:
  explicit EventReferenceQueue(QueueFamily family) noexcept : Queue(family) {}
  ~EventReferenceQueue() override;

  /// An input (false) waits until the next output; an output (true) is held
  /// and takes the waiting inputs behind it, in order.
  void add(EventPtr&& event, bool isOutput);

  /// Drops events from the front while the front one is done (value at most
  /// 0). The queue's packets complete in order, so a done output means the
  /// inputs behind it are no longer read. Returns how many were dropped.
  std::size_t retire() noexcept;

  /// Once the engine has stopped: completes the pending events this queue
  /// was to complete as failed with `failure`, in queue order, each only
  /// once the events its own packet and every packet before it wait for
  /// are done (the engine would not have run it sooner; a later call goes
  /// on from there). With `inOrder` false, every one at once. Returns how
  /// many.
  std::size_t failPending(const Failure& failure, bool inOrder = true) noexcept;

  const std::deque<EventPtr>& getHeldEvents() const noexcept { return heldEvents; }
  const std::vector<EventPtr>& getPendingInputs() const noexcept { return pendingInputs; }

private:
  /// A deque: outputs join at the back and retire from the front.
  std::deque<EventPtr> heldEvents;
  /// Inputs added since the last output.
  std::vector<EventPtr> pendingInputs;
};

} // namespace quorvane::Graph
