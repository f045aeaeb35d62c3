#include "engine/event_thread_pool.h"

#include <ctime>

#include "foundation/race_annotations.h"

#include "engine/background_failure.h"
#include "engine/event_times.h"
#include "engine/queue.h"

namespace quorvane {
namespace {

void sleepIdle() {
  timespec request{0, 20000};
  timespec remaining;
  while (nanosleep(&request, &remaining) != 0)
    request = remaining;
}

} // namespace

EventThreadPool::EventThreadPool(unsigned workerCount) {
  QUORVANE_ATOMIC_OBJECT(stop);
  workers.reserve(workerCount);
  for (unsigned i = 0; i < workerCount; ++i)
    workers.emplace_back([this] { work(); });
}

EventThreadPool::~EventThreadPool() {
  stop.exchange(1);
  for (std::thread& worker : workers)
    worker.join();
  // Jobs still waiting for their input are destroyed with the vectors, unrun.
}

void EventThreadPool::add(Debug::Argument<const char*>, std::function<void()> function,
                          Graph::EventPtr input, Graph::EventPtr output) {
  // An empty function would read as a free slot and the job would vanish
  // with its output pending; it still has to order and complete.
  if (!function) function = [] {};
  std::lock_guard guard(incomingLock);
  incoming.push_back({std::move(function), std::move(input), std::move(output)});
}

void EventThreadPool::takeIncoming() {
  std::vector<Job> taken;
  {
    std::lock_guard guard(incomingLock);
    taken.swap(incoming);
  }
  std::size_t slot = 0;
  for (Job& job : taken) {
    while (slot < working.size() && working[slot].function) ++slot;
    if (slot < working.size())
      working[slot] = std::move(job);
    else
      working.push_back(std::move(job));
  }
}

void EventThreadPool::run(Job& job) noexcept {
  // Work behind a failed input is not done: the output carries its error.
  Graph::Failure failure;
  if (job.input && job.input->failureToInherit()) failure = job.input->getFailure();
  if (!failure) {
    try {
      if (job.output) Graph::stampStart(*job.output);
      job.function();
    } catch (...) {
      failure = Graph::reportBackgroundFailure("eventThreadPool");
    }
  }
  if (!job.output) return;
  if (failure) {
    job.output->completeFailed(std::move(failure));
    return;
  }
  try {
    Graph::stampEnd(*job.output);
  } catch (...) {
    Graph::reportBackgroundFailure("eventThreadPool");
  }
  job.output->completeOnHost();
}

bool EventThreadPool::isRunnable(const Job& job, bool checkStops) noexcept {
  if (!job.function) return false;
  if (!job.input || job.input->getValue() <= 0) return true;
  if (!checkStops) return false;
  // An input whose queue stopped never completes by itself.
  Graph::Queue* producer = job.input->producer.load(std::memory_order_acquire);
  if (!producer) return false;
  Graph::Failure failure = producer->getStopFailure();
  if (!failure) return false;
  job.input->completeFailed(std::move(failure));
  return true;
}

void EventThreadPool::work() {
  std::unique_lock lock(workerMutex);
  std::uint32_t idleScans = 0;
  for (;;) {
    takeIncoming();
    Job* found = nullptr;
    // Idle scans look at the inputs' queues too, off the busy path.
    const bool checkStops = idleScans >= idleScansBeforeSleep;
    for (Job& job : working)
      if (isRunnable(job, checkStops)) {
        found = &job;
        break;
      }
    if (found) {
      Job job = std::move(*found);
      found->function = nullptr;
      found->input.reset();
      found->output.reset();
      lock.unlock();
      run(job);
      job = Job();
      lock.lock();
      idleScans = 0;
      continue;
    }
    if (stop.load()) break;
    if (idleScans >= idleScansBeforeSleep)
      sleepIdle();
    else
      ++idleScans;
  }
}

} // namespace quorvane
