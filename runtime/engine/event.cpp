#include "engine/event.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "foundation/hsa_signal_stages.h"
#include "engine/event_block.h"
#include "engine/event_times.h"
#include "engine/queue.h"
#include "engine/stream_failures.h"

namespace quorvane::Graph {
namespace {

/// Waits that block soon still yield this many times first: completions
/// that follow within a few scheduling rounds cost no sleep and wake-up.
constexpr unsigned blockingYieldReads = 128;

/// Never destroyed: events may point to it during process exit.
const FailureRecord* const outOfMemory = [] {
  auto* record = new FailureRecord(cudaErrorMemoryAllocation, "out of memory");
  record->markSharedByUnrelated();
  return record;
}();

} // namespace

Failure makeFailure(cudaError code, const char* message) noexcept {
  try {
    return std::make_shared<const FailureRecord>(code, message);
  } catch (...) {
    // Aliasing an empty owner: points at the shared record, allocates nothing.
    return Failure(Failure(), outOfMemory);
  }
}

Event::Event() { createHsaSignal(*this, nullptr, nullptr); }

Event::~Event() {
  try {
    destroyHsaSignal(*this);
  } catch (...) {
    // Only the pool's destructor frees events; it has nobody to tell.
  }
}

void Event::arm() noexcept {
  __atomic_store_n(value, 1, __ATOMIC_RELAXED);
  // The fence keeps the new value ahead of the fields below: whoever reads a
  // reset field with acquire order also sees the event pending. Plain stores
  // after it cost nothing, where read-modify-writes each locked the line.
  std::atomic_thread_fence(std::memory_order_release);
  producer.store(nullptr, std::memory_order_relaxed);
  flags.store(0, std::memory_order_relaxed);
  start.store(0, std::memory_order_relaxed);
  end.store(0, std::memory_order_relaxed);
  if (failureRecord) failureRecord.reset();
  if (failureSink) failureSink.reset();
  operationEnd = 0;
}

bool Event::completeFailed(Failure failure) noexcept {
  if (flags.fetch_or(failingFlag) & failingFlag) return false;
  if (isDone()) return false;
  failureRecord = failure ? std::move(failure) : makeFailure(cudaErrorUnknown, "Unknown internal exception");
  // Before the value drops: whoever sees the operation's end done finds its
  // failure with the stream.
  if (failureSink) failureSink->record(failureRecord);
  try {
    if (start.load(std::memory_order_relaxed) == 0) stampStart(*this);
    stampEnd(*this);
  } catch (...) {
    // Times of failed work mean nothing; the completion matters.
  }
  completeOnHost();
  return true;
}

bool Event::completeFailed(cudaError code, const char* message) noexcept {
  return completeFailed(makeFailure(code, message));
}

// An event of an engine that stopped is completed by the scheduler, in the
// queue's order (EventReferenceQueue::failPending): a waiter completing it
// sooner would see a failure while the work before it still runs.
void Event::wait() const {
  if (isDone()) return;
  waitHsaSignal(*this, 0);
}

void blockOnEvent(const Event& event) {
  if (event.isDone() || spinOnHsaSignal(event, 0) || yieldOnHsaSignal(event, 0, blockingYieldReads)) return;
  blockOnHsaSignal(event, 0);
}

Failure Event::failureForWaiters() const noexcept {
  if (!isDone()) return nullptr;
  if (failureRecord) return failureRecord;
  return failureSink ? failureSink->peek() : nullptr;
}

Failure Event::takeFailureForWaiters() const noexcept {
  if (!isDone()) return nullptr;
  if (failureSink) return failureSink->take();
  return failureRecord;
}

void Event::throwIfFailed() const {
  if (Failure failure = takeFailureForWaiters()) throw *failure;
}

void Event::waitForSuccess() const {
  wait();
  throwIfFailed();
}

} // namespace quorvane::Graph
