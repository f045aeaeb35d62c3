// The 4096-byte block an interprocess event shares with other processes.
//
// Word 0: bit 31 is the lock; bits 0-30 the slot of the last record whose
// work was still pending (0: none). Words 1-1023: bit 31 marks the slot's
// work pending, bits 0-30 count the waiters holding the slot. A zero slot
// word is free.
#pragma once

#include <atomic>
#include <cstdint>

#include <quorvane/export.h>

#include "core/foundation/host_shared_memory.h"
#include "core/foundation/ref_count_ptr.h"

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
  static constexpr std::uint64_t size = 4096;
  static constexpr std::uint32_t slotCount = 1024;
  static constexpr std::uint32_t lockBit = 0x80000000u;
  static constexpr std::uint32_t pendingBit = 0x80000000u;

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

  /// Takes the lock bit of word 0, against other threads and processes.
  void lock() noexcept;
  /// Clears the lock bit; only the holder calls it.
  void unlock() noexcept;

  /// With the lock held: the slot of the last pending record (0: none).
  std::uint32_t currentSlot() const noexcept;
  /// With the lock held: makes `slot` the current one; the lock stays held.
  void setCurrentSlot(std::uint32_t slot) noexcept;

  /// With the lock held: claims a free slot as pending; 0 when all are taken.
  std::uint32_t claimSlot() noexcept;

  std::atomic<std::uint32_t>& word(std::uint32_t index) noexcept { return words()[index]; }

  /// The record's work finished: clears the slot's pending bit.
  void completeSlot(std::uint32_t slot) noexcept;

  /// Registers a waiter on the current slot and returns it; 0 when the last
  /// record found nothing pending.
  std::uint32_t acquireCurrentSlot() noexcept;
  /// Waits until `slot`'s work is done (reads first, then 20 µs sleeps),
  /// then drops the waiter reference that acquireCurrentSlot took.
  void waitSlot(std::uint32_t slot) noexcept;
  /// Whether the last record's work is done.
  bool isDone() noexcept;

  /// Sleeps, resuming after signals.
  static void sleepMicroseconds(long microseconds) noexcept;

private:
  IpcEventBlock() = default;
  std::atomic<std::uint32_t>* words() noexcept { return static_cast<std::atomic<std::uint32_t>*>(memory.address); }
  const std::atomic<std::uint32_t>* words() const noexcept {
    return static_cast<const std::atomic<std::uint32_t>*>(memory.address);
  }

  HostSharedMemory memory;

public:
  /// References held; read by IpcEventBlockPtr.
  std::atomic<std::uint64_t> refCount{1};
};

inline void IpcEventBlockDeleter::operator()(IpcEventBlock* block) const noexcept { delete block; }

} // namespace quorvane
