#include "engine/event_thread_pool.h"

#include <ctime>

#include "core/race_annotations.h"

#include "engine/background_failure.h"
#include "engine/event_times.h"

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
  try {
    if (job.output) Graph::stampStart(*job.output);
    job.function();
  } catch (...) {
    Graph::reportBackgroundFailure("eventThreadPool");
  }
  if (job.output) {
    try {
      Graph::stampEnd(*job.output);
    } catch (...) {
      Graph::reportBackgroundFailure("eventThreadPool");
    }
    job.output->completeOnHost();
  }
}

void EventThreadPool::work() {
  std::unique_lock lock(workerMutex);
  std::uint32_t idleScans = 0;
  for (;;) {
    takeIncoming();
    Job* found = nullptr;
    for (Job& job : working)
      if (job.function && (!job.input || job.input->getValue() <= 0)) {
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
