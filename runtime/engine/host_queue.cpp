#include "engine/host_queue.h"

#include <atomic>
#include <mutex>
#include <utility>

#include <llvm/ADT/SmallVector.h>
#include "foundation/environment.h"
#include "engine/background_failure.h"
#include "engine/event_times.h"
#include "engine/host_chain.h"

namespace quorvane::Graph {

/// Failures of leaders (jobs without a completion event that one later job
/// of their queue follows), kept under the leader's number until the
/// follower takes them. Job thread only; empty unless a leader failed.
class HostLeaderFailures {
public:
  void put(std::uint64_t leader, const Failure& failure) noexcept {
    try {
      entries.emplace_back(leader, failure);
    } catch (...) {
      // No room to keep it: every later follower fails with it rather than
      // run behind a failure it cannot see.
      if (!unkept) unkept = failure;
    }
  }

  Failure take(std::uint64_t leader) noexcept {
    for (auto& entry : entries) {
      if (entry.first != leader) continue;
      Failure failure = std::move(entry.second);
      entry = std::move(entries.back());
      entries.pop_back();
      return failure;
    }
    return unkept;
  }

  bool empty() const noexcept { return entries.empty() && !unkept; }

private:
  std::vector<std::pair<std::uint64_t, Failure>> entries;
  Failure unkept;
};

/// One host node on its way through the job thread.
struct HostJob {
  HostNodeInfo info;
  EventPtr output;
  /// Events produced by other queues, waited for in order.
  llvm::SmallVector<EventPtr, 2> waits;
  /// Events of this queue: done before this job runs (jobs run in posting
  /// order), so never waited for, but they may have failed.
  llvm::SmallVector<EventPtr, 1> earlier;
  /// Set for staged jobs: this job's number, how it follows or leads, and
  /// where its queue keeps the failures of leaders.
  std::uint64_t number = 0;
  HostChainLink link;
  HostLeaderFailures* leaders = nullptr;

  /// Takes what the job needs; `queue` is the queue that will run it.
  void take(Queue* queue, HostNodeInfo& from, std::span<EventPtr> dependencies, EventPtr&& completes) {
    for (EventPtr& event : dependencies) {
      if (!event) continue;
      if (event->producer.load(std::memory_order_relaxed) == queue)
        earlier.push_back(std::move(event));
      else
        waits.push_back(std::move(event));
    }
    if (completes) completes->producer.store(queue, std::memory_order_relaxed);
    output = std::move(completes);
    info = std::move(from);
    from = HostNodeInfo();
  }

  void operator()() noexcept { finish(runOwn()); }

  /// Waits for the dependencies and runs the function; returns the failure
  /// that `finish` hands on.
  Failure runOwn() noexcept {
    // A dependency that failed (or whose wait failed) fails this node: its
    // function does not run on data that was never produced.
    Failure failure;
    if (link.follows && !leaders->empty()) failure = leaders->take(link.follows);
    for (const EventPtr& event : waits) {
      try {
        event->wait();
      } catch (...) {
        if (!failure) failure = reportBackgroundFailure("hostQueue");
        continue;
      }
      if (!failure && event->failureToInherit()) failure = event->getFailure();
    }
    if (const Failure* failed = failure ? nullptr : firstFailureToInherit(earlier)) failure = *failed;
    // A clean-up of the runtime's own resources runs after failed work too;
    // its node still completes failed, so the failure reaches what follows.
    if (!failure || info.runsAfterFailure) {
      try {
        if (output) stampStart(*output);
        if (info.function) info.function(info.getArgs());
      } catch (...) {
        Failure own = reportBackgroundFailure("hostQueue");
        if (!failure) failure = std::move(own);
      }
    }
    return failure;
  }

  /// Records the failure for the job that follows this one, completes the
  /// output and drops what the job held.
  void finish(Failure failure) noexcept {
    if (link.leads && failure) leaders->put(number, failure);
    if (output) {
      if (failure) {
        output->completeFailed(std::move(failure));
      } else {
        try {
          stampEnd(*output);
        } catch (...) {
          reportBackgroundFailure("hostQueue");
        }
        output->completeOnHost();
      }
    }
    // Whatever the function captured goes now, on this thread, not when the
    // job thread happens to reuse the slot.
    clear();
  }

  void clear() noexcept {
    info = HostNodeInfo();
    output.reset();
    waits.clear();
    earlier.clear();
  }
};

/// Jobs posted to the job thread as one; reused once they have run.
struct HostQueue::Batch {
  std::vector<HostJob> jobs;
  Batch* next = nullptr;
};

/// A job posted from any thread; back on the spare list once it has run.
struct HostQueue::PostedJob {
  /// Jobs made at once when none is spare.
  static constexpr std::size_t blockSize = 64;

  HostJob job;
  PostedJob* next = nullptr;
};

HostQueue::HostQueue(Debug::Argument<const char*> name)
    : Queue(queueFamily), leaderFailures(std::make_unique<HostLeaderFailures>()), thread(name) {}

HostQueue::~HostQueue() {
  // The scheduler publishes before it stops; this only guards against jobs
  // left staged by a failed last publication.
  if (staged && !staged->jobs.empty())
    abandonStaged(makeFailure(cudaErrorCudartUnloading, "The host queue was destroyed before the work was posted."));
}

void HostQueue::add(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output) {
  HostJob job;
  job.take(this, info, dependencies, std::move(output));
  thread.add(std::move(job));
}

HostQueue::Batch* HostQueue::takeSpareBatch() {
  {
    std::lock_guard guard(spareLock);
    if (Batch* batch = spare) {
      spare = batch->next;
      batch->next = nullptr;
      return batch;
    }
  }
  auto batch = std::make_unique<Batch>();
  batch->jobs.reserve(stagedJobLimit);
  batches.reserve(batches.size() + 1);
  batches.push_back(std::move(batch));
  return batches.back().get();
}

HostQueue::PostedJob* HostQueue::takePostedJob(std::uint64_t& number) {
  auto taken = [&](PostedJob* job) {
    number = ++postedCount;
    job->next = nullptr;
    return job;
  };
  {
    std::lock_guard guard(postedLock);
    if (!sparePosted) {
      std::lock_guard returned(returnedLock);
      sparePosted = std::exchange(returnedPosted, nullptr);
    }
    if (PostedJob* job = sparePosted) {
      sparePosted = job->next;
      return taken(job);
    }
  }
  // Made outside the lock; the first is taken, the others become spare.
  auto block = std::make_unique<PostedJob[]>(PostedJob::blockSize);
  PostedJob* jobs = block.get();
  std::lock_guard guard(postedLock);
  postedBlocks.push_back(std::move(block));
  for (std::size_t i = 1; i < PostedJob::blockSize; ++i) {
    jobs[i].next = sparePosted;
    sparePosted = &jobs[i];
  }
  return taken(jobs);
}

void HostQueue::returnPostedJob(PostedJob* job) noexcept {
  std::lock_guard guard(returnedLock);
  job->next = returnedPosted;
  returnedPosted = job;
}

std::uint64_t HostQueue::post(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output,
                             HostChainLink link) {
  std::uint64_t number = 0;
  PostedJob* posted = takePostedJob(number);
  try {
    posted->job.take(this, info, dependencies, std::move(output));
    posted->job.number = number;
    posted->job.link = link;
    posted->job.leaders = leaderFailures.get();
    // Two pointers fit the job's inline storage, as in `publish`.
    thread.add([this, posted] {
      posted->job();
      returnPostedJob(posted);
    });
  } catch (...) {
    posted->job.clear();
    std::lock_guard guard(postedLock);
    posted->next = sparePosted;
    sparePosted = posted;
    throw;
  }
  return number;
}

std::uint64_t HostQueue::stage(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output,
                               HostChainLink link) {
  if (staged && staged->jobs.size() >= stagedJobLimit) publish();
  if (!staged) staged = takeSpareBatch();
  // Room first, so that a failure leaves the node's payload and events where
  // they were.
  if (staged->jobs.size() == staged->jobs.capacity()) staged->jobs.reserve(staged->jobs.size() * 2 + 1);
  HostJob& job = staged->jobs.emplace_back();
  try {
    job.take(this, info, dependencies, std::move(output));
  } catch (...) {
    staged->jobs.pop_back();
    throw;
  }
  job.number = ++stagedCount;
  job.link = link;
  job.leaders = leaderFailures.get();
  return job.number;
}

void HostQueue::publish() {
  if (!staged || staged->jobs.empty()) return;
  // Two pointers fit the job's inline storage: posting allocates nothing
  // once the job thread's list has grown.
  Batch* batch = staged;
  thread.add([this, batch] { runBatch(batch); });
  staged = nullptr;
}

void HostQueue::runBatch(Batch* batch) noexcept {
  for (HostJob& job : batch->jobs)
    job();
  batch->jobs.clear();
  std::lock_guard guard(spareLock);
  batch->next = spare;
  spare = batch;
}

void HostQueue::abandonStaged(const Failure& failure) noexcept {
  if (!staged) return;
  for (HostJob& job : staged->jobs)
    if (job.output) job.output->completeFailed(failure);
  staged->jobs.clear();
}

HostChain* HostQueue::openChain() {
  {
    std::lock_guard guard(chainLock);
    if (HostChain* chain = spareChains) {
      spareChains = chain->nextSpare;
      chain->nextSpare = nullptr;
      chain->released.store(0, std::memory_order_relaxed);
      chain->spare = 0;
      return chain;
    }
  }
  auto chain = std::make_unique<HostChain>(*this);
  std::lock_guard guard(chainLock);
  chains.push_back(std::move(chain));
  return chains.back().get();
}

void HostQueue::returnChain(HostChain& chain) noexcept {
  std::lock_guard guard(chainLock);
  // A later drain job of a ring already back (or handed out again) finds
  // it so here.
  if (chain.spare || !chain.released.load(std::memory_order_relaxed)) return;
  chain.spare = 1;
  chain.nextSpare = spareChains;
  spareChains = &chain;
}

// One pointer fits the job's inline storage: posting allocates nothing once
// the job thread's list has grown.
void HostQueue::runChain(HostChain& chain) {
  thread.add([chain = &chain] { chain->drain(); });
}

void HostQueue::drain() { thread.wait(thread.add([] {})); }

unsigned getHostQueueCount() {
  return static_cast<unsigned>(getEnvInt("VELDO_COMPUTE_HOST_COUNT", 4, 1, 256));
}

std::vector<std::unique_ptr<HostQueue>> createHostQueues(unsigned count) {
  std::vector<std::unique_ptr<HostQueue>> queues;
  queues.reserve(count);
  for (unsigned i = 0; i < count; ++i)
    queues.push_back(std::make_unique<HostQueue>("host queue"));
  return queues;
}

} // namespace quorvane::Graph
