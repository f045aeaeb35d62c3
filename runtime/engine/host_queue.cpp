#include "engine/host_queue.h"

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

HostQueue::HostQueue(Debug::Argument<const char*> name) : thread(name) {}

HostQueue::~HostQueue() = default;

void HostQueue::add(HostNodeInfo& info, std::span<EventPtr> dependencies, EventPtr output) {
  HostJob job;
  for (EventPtr& event : dependencies) {
    if (!event) continue;
    if (event->producer.load(std::memory_order_relaxed) == this)
      job.earlier.push_back(std::move(event));
    else
      job.waits.push_back(std::move(event));
  }
  if (output) output->producer.store(this, std::memory_order_relaxed);
  job.output = std::move(output);
  job.info = std::move(info);
  info = HostNodeInfo();
  thread.add(std::move(job));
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
