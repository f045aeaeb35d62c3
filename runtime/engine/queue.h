// The common base of the queues that scheduler nodes are placed on.
#pragma once

#include <quorvane/export.h>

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
};

} // namespace quorvane::Graph
