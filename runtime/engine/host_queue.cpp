#include "engine/host_queue.h"

#include <mutex>
#include <utility>

#include <llvm/ADT/SmallVector.h>
#include "core/foundation/environment.h"
#include "engine/background_failure.h"
#include "engine/event_times.h"

namespace quorvane::Graph {
namespace {

/// One host node on its way through the job thread.
struct HostJob {
  HostNodeInfo info;
  EventPtr output;
  /// Events produced by other queues, waited for in order.
  llvm::SmallVector<EventPtr, 2> waits;
  /// Events of this queue: done before this job runs (jobs run in posting
  /// order), so never waited for, but they may have failed.
  llvm::SmallVector<EventPtr, 1> earlier;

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

  void operator()() noexcept {
    // A dependency that failed (or whose wait failed) fails this node: its
    // function does not run on data that was never produced.
    Failure failure;
    for (const EventPtr& event : waits) {
      try {
        event->wait();
      } catch (...) {
        if (!failure) failure = reportBackgroundFailure("hostQueue");
        continue;
      }
      if (!failure && event->failure()) failure = event->getFailure();
    }
    if (const Failure* failed = failure ? nullptr : firstFailure(earlier)) failure = *failed;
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
    info = HostNodeInfo();
    output.reset();
    waits.clear();
    earlier.clear();
  }
};

} // namespace

/// Jobs posted to the job thread as one; reused once they have run.
struct HostQueue::Batch {
  std::vector<HostJob> jobs;
  Batch* next = nullptr;
};

HostQueue::HostQueue(Debug::Argument<const char*> name) : thread(name) {}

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

void HostQueue::stage(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output) {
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
