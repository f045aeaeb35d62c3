// Host queues: job threads that run host nodes in order with GPU work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "foundation/job_queue_thread.h"
#include "engine/node_payload.h"
#include "engine/queue.h"

namespace quorvane::Graph {

class HostChain;
class HostLeaderFailures;

/// How a staged job stands to a job of its host queue that has no completion
/// event. Jobs run in staging order, so the follower needs no event to wait
/// for its leader; the leader's failure reaches it through the queue's record
/// of failed leaders instead, and the follower fails without running (a
/// clean-up still runs and fails).
struct HostChainLink {
  /// The number `stage` gave the leader this job follows; 0 for none.
  std::uint64_t follows = 0;
  /// Exactly one later job (or marker) of the queue will follow this one.
  bool leads = false;
};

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
  static constexpr QueueFamily queueFamily = QueueFamily::host;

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

  /// Any thread: like `add`, but the job comes from the queue's reused
  /// jobs, so posting allocates nothing once the queue is warm. It runs after
  /// every job posted or published before it. `link` works as for `stage`,
  /// between posted jobs; the number `link.follows` names is one this call
  /// returned. Returns the job's number (its own range, apart from the
  /// staged jobs'). When it throws nothing was posted.
  std::uint64_t post(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output,
                     HostChainLink link = {});

  /// In a scheduler cycle only: like `add`, but the job waits here until
  /// `publish`. Returns the job's number (1 for the first staged job, then
  /// one more per job). When it throws nothing was taken.
  std::uint64_t stage(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output,
                      HostChainLink link = {});
  /// In a scheduler cycle only: posts the staged jobs, in staging order. When
  /// posting throws they stay staged for the next call.
  void publish();
  /// In a scheduler cycle only, when nothing will publish any more: completes
  /// the staged jobs' events failed with `failure` and drops the jobs.
  void abandonStaged(const Failure& failure) noexcept;

  /// Any thread: a ring for one stream's host functions, run by this
  /// queue's job thread (see HostChain); a spare one when there is one. It
  /// comes back here once released and run.
  HostChain* openChain();

  /// Returns once every job posted so far has run (tests and shutdown).
  void drain();

private:
  friend class HostChain;
  /// Posts the job that drains `chain`.
  void runChain(HostChain& chain);
  /// Jobs wait behind the one running (job thread).
  bool hasWaitingJobs() const noexcept { return thread.hasWaitingJobs(); }
  void returnChain(HostChain& chain) noexcept;

  struct Batch;
  Batch* takeSpareBatch();
  void runBatch(Batch* batch) noexcept;
  struct PostedJob;
  /// A spare job, numbered (see `post`).
  PostedJob* takePostedJob(std::uint64_t& number);
  void returnPostedJob(PostedJob* job) noexcept;

  /// Every batch this queue made, freed after the job thread has stopped.
  std::vector<std::unique_ptr<Batch>> batches;
  /// Batches that have run, ready for reuse; linked through the batches.
  ByteSpinLock spareLock;
  Batch* spare = nullptr;
  /// The batch being staged (scheduler cycles only); null when none is.
  Batch* staged = nullptr;
  /// Jobs for `post`, made a block at a time and freed after the job thread
  /// has stopped; the spare ones are linked through the jobs. The job thread
  /// returns them to `returnedPosted`; posters take from `sparePosted` and
  /// move the returned ones over all at once, so that the two sides share a
  /// lock once per refill rather than once per job. Lock order: postedLock,
  /// then returnedLock.
  std::vector<std::unique_ptr<PostedJob[]>> postedBlocks;
  ByteSpinLock postedLock;
  PostedJob* sparePosted = nullptr;
  /// Numbers given by `post` so far, counted from `firstPostedNumber`;
  /// guarded by postedLock, on the posters' line rather than on the one the
  /// job thread writes as each job returns.
  static constexpr std::uint64_t firstPostedNumber = std::uint64_t(1) << 63;
  std::uint64_t postedCount = firstPostedNumber;
  alignas(64) ByteSpinLock returnedLock;
  PostedJob* returnedPosted = nullptr;
  /// Numbers given by `stage` so far (scheduler cycles only).
  std::uint64_t stagedCount = 0;
  /// Every ring this queue made, freed after the job thread has stopped;
  /// the spare ones linked through the rings.
  std::vector<std::unique_ptr<HostChain>> chains;
  ByteSpinLock chainLock;
  HostChain* spareChains = nullptr;
  /// Job thread only.
  std::unique_ptr<HostLeaderFailures> leaderFailures;
  JobQueueThread thread;
};

/// VELDO_COMPUTE_HOST_COUNT: default 4, 1 to 256. Code 3 when malformed.
QUORVANE_EXPORT unsigned getHostQueueCount();

/// The host queues the library context owns.
QUORVANE_EXPORT std::vector<std::unique_ptr<HostQueue>> createHostQueues(unsigned count);

} // namespace quorvane::Graph
