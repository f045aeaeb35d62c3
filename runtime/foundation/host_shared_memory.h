// System V shared memory segments: IPC memory export slots and the slot
// blocks of interprocess events travel between processes in them.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// One attachment of a segment. The owner detaches it when done; the record
/// itself does nothing on destruction, so it can live inside other records.
struct QUORVANE_EXPORT HostSharedMemory {
  std::int32_t id = -1;
  void* address = nullptr;
  std::uint64_t size = 0;
  /// The process that created the segment; 0 when it is outside this pid
  /// namespace.
  std::int32_t creator = 0;

  /// A new private segment (permissions 0600), attached read-write and
  /// marked for removal at once: it disappears with its last attachment,
  /// while other processes can still attach it by id. Code 304 on failure.
  static void create(HostSharedMemory& out, std::uint64_t size);

  /// Attaches segment `id`, read-write or read-only, and takes its size and
  /// creator from the system. Code 304 on failure.
  static void attach(HostSharedMemory& out, std::int32_t id, bool writable);
  /// As attach, but false with nothing attached when no segment has that id
  /// (any more): its last attachment went, or it never existed.
  static bool attachIfPresent(HostSharedMemory& out, std::int32_t id, bool writable);

  /// Detaches the segment if attached.
  void detach() noexcept;
};

} // namespace quorvane
