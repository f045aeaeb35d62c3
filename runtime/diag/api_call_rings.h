// Per-thread rings of completed API calls between the profiled threads and
// the profile writer. Recording a call touches only the calling thread's
// ring: no allocation and no lock shared with other recording threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

/// One completed call; times are readings of the profile clock (its ticks),
/// which the writer turns into nanoseconds.
struct RecordedApiCall {
  const char* name;
  std::uint64_t start;
  std::uint64_t end;
  /// The caller's profile thread index.
  std::uint64_t thread;
};

/// Written by one thread, read by the writer's job thread.
class ApiCallRing {
public:
  static constexpr std::uint64_t capacity = 1024;

  /// `requestInterval`: the clock ticks between two drain requests of a
  /// ring that is not filling up.
  ApiCallRing(std::thread::id owner, std::uint64_t requestInterval) : owner(owner), requestInterval(requestInterval) {}

  /// Owner thread: stores the call unless the ring is full. The writer's
  /// tail is read only when the room last seen is used up.
  bool tryPush(const RecordedApiCall& call) noexcept {
    std::uint64_t position = head.load(std::memory_order_relaxed);
    if (position - seenTail >= capacity) {
      seenTail = tail.load(std::memory_order_acquire);
      if (position - seenTail >= capacity) return false;
    }
    calls[position % capacity] = call;
    head.store(position + 1, std::memory_order_release);
    return true;
  }

  /// Owner thread: calls stored and not yet taken by the writer.
  std::uint64_t size() const noexcept {
    return head.load(std::memory_order_relaxed) - tail.load(std::memory_order_acquire);
  }

  /// Owner thread, after a push: whether the ring should be drained now, so
  /// that calls wait neither for room nor long for the file. One request per
  /// quarter ring pushed or per request interval keeps the writer's queue
  /// out of most calls, and the lines the writer writes out of the others.
  /// `now` is a clock reading.
  bool wantsDrain(std::uint64_t now) noexcept {
    const std::uint64_t pushed = head.load(std::memory_order_relaxed);
    if (pushed - lastRequestHead < capacity / 4 && now - lastRequest < requestInterval) return false;
    lastRequest = now;
    lastRequestHead = pushed;
    return true;
  }

  /// Owner thread: whether the writer must be asked to drain; true once
  /// until the writer's next drain of this ring starts.
  bool takeDrainRequest() noexcept {
    // Orders the pushes before the flag test, against the writer's clearing
    // the flag before it reads the head: one of the two sees the other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return !drainRequested.load(std::memory_order_relaxed) &&
           !drainRequested.exchange(true, std::memory_order_relaxed);
  }

  /// Writer thread: hands every stored call to `consume`, oldest first. The
  /// tail moves on every `tailStep` calls and at the end, not after each
  /// call: each move takes the line from the owner's cache. A call whose
  /// `consume` throws stays in the ring.
  template <typename Consume> void drain(Consume&& consume) {
    drainRequested.store(false, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::uint64_t end = head.load(std::memory_order_acquire);
    std::uint64_t position = tail.load(std::memory_order_relaxed);
    try {
      for (; position != end; ++position) {
        consume(calls[position % capacity]);
        if ((position + 1) % tailStep == 0) tail.store(position + 1, std::memory_order_release);
      }
    } catch (...) {
      tail.store(position, std::memory_order_release);
      throw;
    }
    tail.store(end, std::memory_order_release);
  }

  const std::thread::id owner;

private:
  static constexpr std::uint64_t tailStep = 64;

  // What the owner writes, what the writer writes and the flag both write
  // lie on lines of their own.
  alignas(64) std::atomic<std::uint64_t> head{0};
  /// Owner thread only: the tail as last read, the time and head of its
  /// last drain request.
  std::uint64_t seenTail = 0;
  std::uint64_t lastRequest = 0;
  std::uint64_t lastRequestHead = 0;
  const std::uint64_t requestInterval;
  alignas(64) std::atomic<std::uint64_t> tail{0};
  alignas(64) std::atomic<bool> drainRequested{false};
  alignas(64) RecordedApiCall calls[capacity];
};

/// The rings of one profile writer, one per thread that recorded into it.
/// Every drain takes all of them, so a thread's calls reach the file when it
/// asks, when it posts another record, or when any other thread's calls are
/// drained, whichever comes first.
/// They live as long as the writer; a thread that starts with the id of one
/// that ended takes over its ring.
class ApiCallRings {
public:
  /// `requestInterval`: see ApiCallRing.
  explicit ApiCallRings(std::uint64_t requestInterval);

  /// The calling thread's ring, created on its first call (under a lock
  /// taken once per thread).
  ApiCallRing& forThisThread();
  /// The calling thread's ring when it has one.
  ApiCallRing* findForThisThread() const noexcept;

  /// Writer thread: drains every ring, in the order they were created.
  template <typename Consume> void drainAll(Consume&& consume) {
    std::lock_guard lock(mutex);
    for (auto& ring : rings) ring->drain(consume);
  }

private:
  ApiCallRing& registerThisThread();

  /// Tells this set from every other one in the threads' cached pointers.
  const std::uint64_t serial;
  const std::uint64_t requestInterval;
  std::mutex mutex;
  std::vector<std::unique_ptr<ApiCallRing>> rings;
};

} // namespace quorvane
