// Host queues: job threads that run host nodes in order with GPU work.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include <quorvane/export.h>

#include "core/foundation/job_queue_thread.h"
#include "engine/node_payload.h"
#include "engine/queue.h"

namespace quorvane::Graph {

/// Runs stream callbacks, graph host functions, host-side copies and empty
/// join nodes. Each job waits for the events its node depends on, runs the
/// function and completes the node's event; jobs run in posting order, so
/// work from this same queue is never waited for.
class QUORVANE_EXPORT HostQueue : public Queue {
public:
  explicit HostQueue(Debug::Argument<const char*> name = "host queue");
  ~HostQueue() override;

  /// Scheduler thread only. Takes the payload out of `info` (the node keeps
  /// an empty one), the events of `dependencies` produced elsewhere, and
  /// `output`, whose producer becomes this queue.
  ///
  /// A function that throws is reported to the error log and the output
  /// event completes failed with its error, so nothing waits for it forever.
  /// When a dependency failed the function does not run and the output
  /// completes failed with the first such dependency's error.
  void add(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output);

  /// Returns once every job posted so far has run (tests and shutdown).
  void drain();

private:
  JobQueueThread thread;
};

/// VELDO_COMPUTE_HOST_COUNT: default 4, 1 to 256. Code 3 when malformed.
QUORVANE_EXPORT unsigned getHostQueueCount();

/// The host queues the library context owns.
QUORVANE_EXPORT std::vector<std::unique_ptr<HostQueue>> createHostQueues(unsigned count);

} // namespace quorvane::Graph
