// Host queues: job threads that run host nodes in order with GPU work.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include <quorvane/export.h>

#include "core/foundation/byte_spin_lock.h"
#include "core/foundation/job_queue_thread.h"
#include "engine/node_payload.h"
#include "engine/queue.h"

namespace quorvane::Graph {

/// Runs stream callbacks, graph host functions, host-side copies and empty
/// join nodes. Each job waits for the events its node depends on, runs the
/// function and completes the node's event; jobs run in posting order, so
/// work from this same queue is never waited for.
///
/// The scheduler stages its jobs and publishes them once per cycle, as one
/// job of the job thread: a cycle that places many host nodes allocates
/// nothing and takes the job thread's lock once per `stagedJobLimit` jobs.
class QUORVANE_EXPORT HostQueue : public Queue {
public:
  /// Jobs staged before `stage` publishes them itself: a long cycle must not
  /// keep the job thread idle until it ends.
  static constexpr std::size_t stagedJobLimit = 64;

  explicit HostQueue(Debug::Argument<const char*> name = "host queue");
  ~HostQueue() override;

  /// Takes the payload out of `info` (the node keeps an empty one), the
  /// events of `dependencies` produced elsewhere, and `output`, whose
  /// producer becomes this queue, and posts the job at once. One thread at a
  /// time, and not while jobs are staged (they would run after this one).
  ///
  /// A function that throws is reported to the error log and the output
  /// event completes failed with its error, so nothing waits for it forever.
  /// When a dependency failed the function does not run and the output
  /// completes failed with the first such dependency's error.
  void add(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output);

  /// Scheduler thread only: like `add`, but the job waits here until
  /// `publish`. When it throws nothing was taken.
  void stage(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output);
  /// Scheduler thread only: posts the staged jobs, in staging order. When
  /// posting throws they stay staged for the next call.
  void publish();
  /// Scheduler thread only, when nothing will publish any more: completes
  /// the staged jobs' events failed with `failure` and drops the jobs.
  void abandonStaged(const Failure& failure) noexcept;

  /// Returns once every job posted so far has run (tests and shutdown).
  void drain();

private:
  struct Batch;
  Batch* takeSpareBatch();
  void runBatch(Batch* batch) noexcept;

  /// Every batch this queue made, freed after the job thread has stopped.
  std::vector<std::unique_ptr<Batch>> batches;
  /// Batches that have run, ready for reuse; linked through the batches.
  ByteSpinLock spareLock;
  Batch* spare = nullptr;
  /// The batch being staged (scheduler thread only); null when none is.
  Batch* staged = nullptr;
  JobQueueThread thread;
};

/// VELDO_COMPUTE_HOST_COUNT: default 4, 1 to 256. Code 3 when malformed.
QUORVANE_EXPORT unsigned getHostQueueCount();

/// The host queues the library context owns.
QUORVANE_EXPORT std::vector<std::unique_ptr<HostQueue>> createHostQueues(unsigned count);

} // namespace quorvane::Graph
