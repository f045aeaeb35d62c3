// The host functions one stream posts straight to a host queue.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <quorvane/export.h>

#include "engine/event.h"

namespace quorvane::Graph {

class HostQueue;
class StreamFailures;

/// A ring of host functions that one stream fills and its host queue's job
/// thread empties. Posting writes a record and publishes it with one release
/// store; the job thread reads the published end and hands room back a run
/// of records at a time, so per function neither side writes a line that
/// the other writes too. A drain job runs the records, pausing after each
/// run so that the next one is longer, and polls a short while for more
/// before the ring goes idle; the first record posted to an idle ring posts
/// the next drain job. Only that hand-over is a read-modify-write both sides
/// touch, and its fence pair is lopsided: a compiler barrier per post, a
/// process-wide barrier per idle ring.
///
/// A failed function fails every later one of the ring (they do not run) and
/// every marker behind it, until a new run starts; a ring that reports to a
/// stream's failures (`reportTo`) puts each failure there instead, and what
/// follows runs. One producer at a time:
/// the stream posts under its last-event lock. Drain jobs may overlap in
/// posting (a producer that finds the ring idle posts one while the last one
/// is deciding to go on); they run on the queue's one thread, one after the
/// other, so any of them may run the records.
class QUORVANE_EXPORT HostChain {
public:
  /// Records the ring holds (64 KiB). A function takes one only while one
  /// more stays free for the marker that may follow it, so a marker always
  /// fits. Deep enough that producers outnumbering the processors seldom
  /// find it full: at half this, 8 streams on 2 cores lost a fifth of their
  /// rate waiting for room.
  static constexpr std::uint32_t capacity = 4096;
  /// Records a drain job runs before it lets other jobs of its queue that
  /// wait go first, the next time the ring is empty.
  static constexpr std::uint32_t turnLength = 1024;
  /// Looks at an empty ring by a drain job before the ring goes idle: the
  /// first `pausedPolls` `pollPauses` pause hints apart, the rest each after
  /// a yield. Only the paused ones when other jobs of the queue wait, and
  /// for a producer that finds the ring full before it yields.
  static constexpr unsigned idlePolls = 256;
  static constexpr unsigned pausedPolls = 16;
  static constexpr unsigned pollPauses = 16;
  /// Pause hints of a drain job after each run of records.
  static constexpr unsigned batchPauses = 64;
  /// How long a producer that finds the ring full waits for room before it
  /// gives up (the function then goes through the scheduler): longer than
  /// waking the job thread, short against a function that holds it.
  static constexpr std::chrono::milliseconds roomWait{20};

  explicit HostChain(HostQueue& queue) noexcept;
  HostChain(const HostChain&) = delete;
  HostChain& operator=(const HostChain&) = delete;
  /// Only once no drain job will run: drops the markers never reached.
  ~HostChain();

  /// Producer: queues `function(userData)`. `startsRun`: the function follows
  /// work that succeeded, not the ring's earlier records, so an earlier
  /// failure of the ring does not reach it. False, with nothing queued, when
  /// the ring lacks the room (see `roomWait`). Throws when an idle ring's
  /// drain job cannot be posted: the function stays queued, and the next
  /// post starts the job.
  bool post(void (*function)(void*), void* userData, bool startsRun);
  /// Producer: `marker` completes once every function posted before it has
  /// run, failed when one of them (or one of its run) failed. Throws as
  /// `post` does, the marker queued.
  void postMarker(const EventPtr& marker);
  /// Producer, before its first post: each function is an operation of the
  /// stream that owns `failures`, which a failed one goes to. Kept until the
  /// ring goes back to its queue.
  void reportTo(std::shared_ptr<StreamFailures> failures) noexcept { streamFailures = std::move(failures); }
  /// Producer, last call: the ring goes back to its queue once it has run
  /// every record.
  void release() noexcept;

private:
  friend class HostQueue;

  /// A function with its argument; a null function is a marker (`data` holds
  /// its event's reference) or, with null data, the start of a run.
  struct Record {
    void (*function)(void*) = nullptr;
    void* data = nullptr;
  };

  /// Room for `count` more records, reading the consumer's progress only
  /// when the producer's own view says there is none.
  bool hasRoom(std::uint32_t count) noexcept;
  /// hasRoom, waiting up to `roomWait` for it.
  bool awaitRoom(std::uint32_t count) noexcept;
  /// Publishes the records written up to `end` and makes sure a drain job
  /// will run them.
  void publish(std::uint64_t end);
  /// Producer, after a store the drain job must see: true when the ring was
  /// idle, and the caller now owes it a drain job.
  bool claimIdle() noexcept;
  /// Job thread: runs the published records; see the class comment.
  void drain() noexcept;
  void run(const Record& record) noexcept;
  /// Job thread, ring empty: true once a record (or the release) arrives,
  /// false when the spin ends first.
  bool awaitRecords(std::uint64_t next) const noexcept;

  HostQueue* queue;

  /// Producer's line: the published end, and how far it knows the consumer
  /// has come.
  alignas(64) std::atomic<std::uint64_t> tail{0};
  std::uint64_t knownHead = 0;

  /// Consumer's line: records before `head` have run and their slots are free.
  alignas(64) std::atomic<std::uint64_t> head{0};
  Failure failure;
  std::shared_ptr<StreamFailures> streamFailures;

  /// Set while a drain job is posted or running; whoever sets it from clear
  /// posts (or is) that job.
  alignas(64) std::atomic<std::uint8_t> scheduled{0};
  /// Set by `release`, cleared when the queue hands the ring out again.
  std::atomic<std::uint8_t> released{0};
  /// On the queue's spare list, linked through `nextSpare` (queue's lock).
  std::uint8_t spare = 0;
  HostChain* nextSpare = nullptr;

  alignas(64) std::array<Record, capacity> records{};
};

} // namespace quorvane::Graph
