// The 8192-byte block an interprocess event shares with other processes.
//
// Word 0: the slot of the last record whose work was still pending (0:
// none). Words 1-1023: bit 31 marks the slot's work pending, bits 0-30 count
// the waiters holding the slot; a zero slot word is free. Word 1024: the
// lock, the id of the process holding it (0: free). Words 1025-2047: for
// each slot, the process that made it pending, which alone completes it
// (any process holding the event records into it).
#pragma once

#include <atomic>
#include <cstdint>

#include <quorvane/export.h>

#include "foundation/host_shared_memory.h"
#include "foundation/ref_count_ptr.h"

namespace quorvane {

class IpcEventBlock;

struct IpcEventBlockDeleter {
  void operator()(IpcEventBlock* block) const noexcept;
};

/// The counted reference to a block. Its count tells valgrind's thread
/// checkers that a closure's last use of the block, on an engine thread,
/// comes before the detach by whoever drops the last reference.
using IpcEventBlockPtr = RefCountPtr<IpcEventBlock, IpcEventBlockDeleter>;

/// One attachment of a slot block. Shared by the event and by every record
/// closure and cross-process wait that still has to touch the block, so the
/// segment is detached only after the last of them is done.
class QUORVANE_EXPORT IpcEventBlock {
public:
  static constexpr std::uint64_t size = 8192;
  static constexpr std::uint32_t slotCount = 1024;
  static constexpr std::uint32_t pendingBit = 0x80000000u;
  /// The lock's word; the slots' owners follow it (see ownerWord).
  static constexpr std::uint32_t lockWord = slotCount;
  static constexpr std::uint32_t ownerWord(std::uint32_t slot) { return lockWord + slot; }

  static constexpr const char* exporterEndedText = "IPC event handle's exporting process has ended.";

  /// A new private segment, zeroed. Code 304 on failure.
  static IpcEventBlockPtr create();
  /// Attaches the segment of another process's event. Code 304 on failure,
  /// with `exporterEndedText` when the segment is gone or its creator ended.
  static IpcEventBlockPtr attach(std::int32_t id);

  ~IpcEventBlock() { memory.detach(); }
  IpcEventBlock(const IpcEventBlock&) = delete;
  IpcEventBlock& operator=(const IpcEventBlock&) = delete;

  std::int32_t getId() const { return memory.id; }

  /// Takes the lock, against other threads and processes. A lock whose
  /// holding process ended is taken over: the block is whole after each
  /// store made under the lock, wherever the holder stopped.
  void lock() noexcept;
  /// Frees the lock; only the holder calls it.
  void unlock() noexcept;

  /// With the lock held: the slot of the last pending record (0: none).
  std::uint32_t currentSlot() const noexcept;
  /// With the lock held: makes `slot` the current one; the lock stays held.
  void setCurrentSlot(std::uint32_t slot) noexcept;

  /// With the lock held: claims a free slot as pending for this process; 0
  /// when all are taken. When none is free, first frees the slots left
  /// pending, with no waiter, by processes that ended, except the current
  /// slot (its later waiters must still learn that its record never ends).
  std::uint32_t claimSlot() noexcept;

  std::atomic<std::uint32_t>& word(std::uint32_t index) noexcept { return words()[index]; }

  /// The record's work finished: clears the slot's pending bit.
  void completeSlot(std::uint32_t slot) noexcept;

  /// Registers a waiter on the current slot and returns it; 0 when the last
  /// record found nothing pending.
  std::uint32_t acquireCurrentSlot() noexcept;
  /// Waits until `slot`'s work is done (reads first, then 20 µs sleeps),
  /// then drops the waiter reference that acquireCurrentSlot took. Checks
  /// every few milliseconds whether the process that made the slot pending
  /// still runs: once it has ended the work never completes, and the wait
  /// fails with code 304 and `exporterEndedText`.
  void waitSlot(std::uint32_t slot);
  /// Whether the last record's work is done. A loop of queries waits too:
  /// while another process's record is pending, every few milliseconds a
  /// query asks whether that process still runs, and fails as waitSlot does
  /// once it has ended.
  bool isDone();

  /// Sleeps, resuming after signals.
  static void sleepMicroseconds(long microseconds) noexcept;

private:
  IpcEventBlock() = default;
  std::atomic<std::uint32_t>* words() noexcept { return static_cast<std::atomic<std::uint32_t>*>(memory.address); }
  const std::atomic<std::uint32_t>* words() const noexcept {
    return static_cast<const std::atomic<std::uint32_t>*>(memory.address);
  }

  /// Whether `process`, named in the block, has ended; this process never.
  bool hasEnded(std::uint32_t process) const noexcept;
  std::uint32_t claimFreeSlot() noexcept;
  /// Returns whether any slot was freed.
  bool reclaimAbandonedSlots() noexcept;

  HostSharedMemory memory;
  /// This process's id as the block's words hold it; read at create or
  /// attach, so that no lock or record asks the system for it.
  std::uint32_t self = 0;
  /// When a query last asked about a pending record's owner (steady clock,
  /// nanoseconds). Plain loads and stores: a lost update only moves the
  /// next ask.
  std::atomic<std::int64_t> ownerAsked{0};

public:
  /// References held; read by IpcEventBlockPtr.
  std::atomic<std::uint64_t> refCount{1};
};

inline void IpcEventBlockDeleter::operator()(IpcEventBlock* block) const noexcept { delete block; }

} // namespace quorvane
