// The hardware queues holding packets that their engines have not been told
// about yet.
#pragma once

#include <quorvane/export.h>

namespace quorvane::Graph {

/// Packets are published (write index, doorbell) once per scheduler cycle.
/// When the writer must wait for an engine within a cycle (ring space), that
/// engine may itself be waiting for work written earlier in the same cycle
/// to another queue, or to its own, that nobody has published yet. Every queue therefore enters this
/// list with its first unpublished packet, and a writer about to wait
/// publishes the whole list first.
///
/// Packets are written by one thread (the scheduler's); the list is locked
/// only so that queues may be destroyed from another.
class QUORVANE_EXPORT UnpublishedQueues {
public:
  using PublishFunction = void (*)(void* queue);

  /// Records that `queue` holds unpublished packets; `publish` publishes
  /// them. `listed` is the queue's own flag, so that this is a single test
  /// once the queue is in the list.
  static void enter(void* queue, PublishFunction publish, bool& listed) {
    if (!listed) enterSlow(queue, publish, listed);
  }

  /// Takes `queue` out of the list (it has just published, or is going).
  static void leave(void* queue, bool& listed) {
    if (listed) leaveSlow(queue, listed);
  }

  /// For a queue's destructor: leaves the list, then waits until no
  /// publishAll on another thread is still publishing the queue.
  static void forget(void* queue, bool& listed);

  /// Publishes every listed queue. Publishing may itself wait and come back
  /// here; each queue is taken out of the list before it publishes.
  static void publishAll();

private:
  static void enterSlow(void* queue, PublishFunction publish, bool& listed);
  static void leaveSlow(void* queue, bool& listed);
};

} // namespace quorvane::Graph
