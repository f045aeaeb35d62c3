#include "engine/host_chain.h"

#include <sched.h>

#include <veldo/exception.h>

#include "foundation/asymmetric_fence.h"
#include "foundation/race_annotations.h"
#include "engine/background_failure.h"
#include "engine/event_times.h"
#include "engine/host_queue.h"
#include "engine/stream_failures.h"

namespace quorvane::Graph {

namespace {

void chainPause(unsigned times) noexcept {
  for (unsigned i = 0; i < times; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

} // namespace

HostChain::HostChain(HostQueue& queue) noexcept : queue(&queue) {
  // Each side reads the other's words while they change; what a word hands
  // over is ordered by the annotations where it is stored and read.
  QUORVANE_ATOMIC_OBJECT(tail);
  QUORVANE_ATOMIC_OBJECT(head);
  QUORVANE_ATOMIC_OBJECT(scheduled);
  QUORVANE_ATOMIC_OBJECT(released);
}

HostChain::~HostChain() {
  for (std::uint64_t i = head.load(std::memory_order_relaxed); i != tail.load(std::memory_order_relaxed); ++i) {
    const Record& record = records[i % capacity];
    if (!record.function && record.data) EventPtr(static_cast<Event*>(record.data), adoptReference).reset();
  }
}

bool HostChain::hasRoom(std::uint32_t count) noexcept {
  const std::uint64_t end = tail.load(std::memory_order_relaxed) + count;
  if (end - knownHead <= capacity) return true;
  knownHead = head.load(std::memory_order_acquire);
  QUORVANE_HAPPENS_AFTER(&head);
  return end - knownHead <= capacity;
}

bool HostChain::awaitRoom(std::uint32_t count) noexcept {
  if (hasRoom(count)) return true;
  // The job thread may be waking up or serving another ring: a moment's
  // wait costs less than the scheduler's path for the rest of the run. It
  // spins only briefly, as that thread may need this processor.
  for (unsigned poll = 0; poll < pausedPolls; ++poll) {
    chainPause(pollPauses);
    if (hasRoom(count)) return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + roomWait;
  do {
    sched_yield();
    if (hasRoom(count)) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool HostChain::post(void (*function)(void*), void* userData, bool startsRun) {
  if (!awaitRoom(startsRun ? 3 : 2)) return false;
  const std::uint64_t start = tail.load(std::memory_order_relaxed);
  std::uint64_t end = start;
  if (startsRun) records[end++ % capacity] = Record();
  records[end++ % capacity] = Record{function, userData};
  publish(end);
  return true;
}

void HostChain::postMarker(const EventPtr& marker) {
  if (!hasRoom(1))
    throw veldo::ErrorCodeException<cudaError>(cudaErrorUnknown, "A host chain has no room for its marker.");
  const std::uint64_t start = tail.load(std::memory_order_relaxed);
  // Work of this queue that depends on the marker runs after it.
  marker->producer.store(queue, std::memory_order_relaxed);
  records[start % capacity] = Record{nullptr, EventPtr(marker).detach()};
  publish(start + 1);
}

bool HostChain::claimIdle() noexcept {
  // Against the drain job's clearing of `scheduled` and its last look at
  // the ring: one of the two sides sees the other's store. The drain job
  // pays for the pair, once per idle ring, rather than every post.
  lightFence();
  if (scheduled.load(std::memory_order_relaxed) || scheduled.exchange(1, std::memory_order_acquire)) return false;
  QUORVANE_HAPPENS_AFTER(&scheduled);
  return true;
}

void HostChain::publish(std::uint64_t end) {
  QUORVANE_HAPPENS_BEFORE(&tail);
  tail.store(end, std::memory_order_release);
  if (!claimIdle()) return;
  try {
    queue->runChain(*this);
  } catch (...) {
    // The records stay: a drain job posted earlier may be running them
    // already. The ring is idle again, so the next post starts one.
    QUORVANE_HAPPENS_BEFORE(&scheduled);
    scheduled.store(0, std::memory_order_release);
    throw;
  }
}

void HostChain::release() noexcept {
  QUORVANE_HAPPENS_BEFORE(&released);
  released.store(1, std::memory_order_release);
  if (!claimIdle()) return;
  try {
    queue->runChain(*this);
  } catch (...) {
    // The ring stays with its queue, unused, until the queue goes.
    reportBackgroundFailure("hostQueue");
  }
}

void HostChain::run(const Record& record) noexcept {
  if (record.function) {
    if (failure) return;
    try {
      record.function(record.data);
    } catch (...) {
      Failure own = reportBackgroundFailure("hostQueue");
      if (streamFailures)
        streamFailures->record(own);
      else
        failure = std::move(own);
    }
    return;
  }
  if (!record.data) {
    failure.reset();
    return;
  }
  EventPtr marker(static_cast<Event*>(record.data), adoptReference);
  if (failure) {
    marker->completeFailed(failure);
    return;
  }
  try {
    stampStart(*marker);
    stampEnd(*marker);
  } catch (...) {
    reportBackgroundFailure("hostQueue");
  }
  marker->completeOnHost();
}

bool HostChain::awaitRecords(std::uint64_t next) const noexcept {
  for (unsigned poll = 0; poll < idlePolls; ++poll) {
    // Past a moment, a poll gives the processor to any thread that waits
    // for it: the producer may be one.
    if (poll < pausedPolls)
      chainPause(pollPauses);
    else
      sched_yield();
    if (tail.load(std::memory_order_relaxed) != next || released.load(std::memory_order_relaxed)) return true;
    // A moment's gap between two posts is no reason to hand the thread over.
    if (poll >= pausedPolls && queue->hasWaitingJobs()) return false;
  }
  return false;
}

void HostChain::drain() noexcept {
  std::uint64_t next = head.load(std::memory_order_relaxed);
  std::uint64_t ran = 0;
  for (;;) {
    const std::uint64_t end = tail.load(std::memory_order_acquire);
    QUORVANE_HAPPENS_AFTER(&tail);
    if (next != end) {
      ran += end - next;
      for (; next != end; ++next)
        run(records[next % capacity]);
      QUORVANE_HAPPENS_BEFORE(&head);
      head.store(next, std::memory_order_release);
      // Let the producer fill a few more: reading each record as soon as it
      // lands would move its line and the end's between the cores per post.
      chainPause(batchPauses);
      continue;
    }
    if (released.load(std::memory_order_acquire)) {
      QUORVANE_HAPPENS_AFTER(&released);
      // Released after its last post: the end read now is final.
      if (tail.load(std::memory_order_acquire) != next) continue;
      scheduled.store(0, std::memory_order_relaxed);
      streamFailures.reset();
      queue->returnChain(*this);
      return;
    }
    // The thread is given up only while the ring is empty: a job of the
    // queue that waits may follow a marker, which must have run by then.
    const bool turnTaken = ran >= turnLength && queue->hasWaitingJobs();
    if (!turnTaken && awaitRecords(next)) continue;
    QUORVANE_HAPPENS_BEFORE(&scheduled);
    scheduled.store(0, std::memory_order_release);
    heavyFence();
    if (tail.load(std::memory_order_relaxed) == next && !released.load(std::memory_order_relaxed)) return;
    // A record (or the release) came meanwhile, and this job runs it even if
    // its producer posted another job, which will find it run: any job of
    // the queue's one thread may empty the ring.
    scheduled.store(1, std::memory_order_relaxed);
    ran = 0;
  }
}

} // namespace quorvane::Graph
