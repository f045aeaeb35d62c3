// The common base of the queues that scheduler nodes are placed on.
#pragma once

#include <quorvane/export.h>

#include "engine/event.h"

namespace quorvane::Graph {

/// A compute, SDMA or host queue. Nodes record the queue that took them and
/// events the queue that will complete them; the concrete type decides how
/// an event's times are read and which nodes may follow on the same queue.
class QUORVANE_EXPORT Queue {
public:
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  virtual ~Queue();

  /// Non-null once the engine behind the queue has stopped for good: the
  /// events it was to complete never will by themselves, so they are failed
  /// with this. Any thread; cheap while the queue runs.
  virtual Failure getStopFailure() noexcept { return nullptr; }
};

} // namespace quorvane::Graph
