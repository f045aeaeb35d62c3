// The common base of the queues that scheduler nodes are placed on.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "engine/event.h"

namespace quorvane::Graph {

/// What a queue is. The scheduler asks for every node it places, so the
/// answer is a field rather than a walk of the type hierarchy.
enum class QueueFamily : std::uint8_t { none, compute, dma, host };

/// A compute, SDMA or host queue. Nodes record the queue that took them and
/// events the queue that will complete them; the concrete type decides how
/// an event's times are read and which nodes may follow on the same queue.
class QUORVANE_EXPORT Queue {
public:
  explicit Queue(QueueFamily family = QueueFamily::none) noexcept : family(family) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  virtual ~Queue();

  /// Non-null once the engine behind the queue has stopped for good: the
  /// events it was to complete never will by themselves, so they are failed
  /// with this. Any thread; cheap while the queue runs.
  virtual Failure getStopFailure() noexcept { return nullptr; }

  const QueueFamily family;
};

/// `queue` as a `QueueType` (which names its `queueFamily`) when it is one,
/// else null.
template <class QueueType>
QueueType* queueAs(Queue* queue) noexcept {
  return queue && queue->family == QueueType::queueFamily ? static_cast<QueueType*>(queue) : nullptr;
}

} // namespace quorvane::Graph
