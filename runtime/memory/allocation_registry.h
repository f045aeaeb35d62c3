// The process-wide record of every range the runtime hands to the
// application or knows by address: region-allocator allocations, memory at
// explicit addresses inside reservations, the reservations themselves,
// pinned host memory, IPC imports and mapped graphics resources.
//
// One read-mostly lock guards the maps: pointer queries share it, changes
// take it alone. Region-allocator and HSAKMT calls run outside it, so that
// slow driver calls never hold it. The warm allocate/free cycle of a region
// allocator's range changes no map: its record stays in place, marked freed,
// while the range waits in the freeing thread's cache (thread_range_cache.h),
// so the cycle shares the lock and threads do not wait for each other.
#pragma once

#include <cstdint>
#include <map>

#include <quorvane/export.h>

#include "core/foundation/byte_spin_lock.h"
#include "core/foundation/read_mostly_lock.h"
#include "memory/address_range_allocator.h"
#include "memory/allocation.h"
#include "memory/ipc_import_table.h"
#include "memory/ipc_memory_descriptor.h"
#include "memory/pointer_info.h"
#include "memory/thread_range_cache.h"

namespace quorvane {

class QUORVANE_EXPORT AllocationRegistry final : private thread_range_cache::RecordKeeper {
public:
  AllocationRegistry();
  AllocationRegistry(const AllocationRegistry&) = delete;
  AllocationRegistry& operator=(const AllocationRegistry&) = delete;
  ~AllocationRegistry();

  /// By size class: the small allocator up to 2^(smallLimitLog2 - 1) bytes,
  /// the medium one up to 2^(mediumLimitLog2 - 1), `large` beyond; a failing
  /// smaller class falls through to the next. 0 for size 0.
  std::uint64_t allocate(bool recordContext, std::uint64_t size, std::uint64_t alignment,
                         const AllocatorSizeClasses& classes, MemoryAllocator& large);
  std::uint64_t allocateFrom(MemoryAllocator& allocator, bool recordContext, std::uint64_t size,
                             std::uint64_t alignment);
  /// From the pool's own allocator; each live allocation holds a reference
  /// to the pool.
  std::uint64_t allocateFromPool(MemoryPool& pool, std::uint64_t size, std::uint64_t alignment);
  /// Memory taken directly from HSAKMT, at `address` (which must lie in a
  /// reservation) or anywhere for 0. Device memory when `deviceFlags` is
  /// given, else host memory with `hostFlags`.
  std::uint64_t allocateAt(MemoryDevice* device, bool recordContext, std::int64_t size, std::uint64_t address,
                           const DeviceMemoryFlags* deviceFlags, const HostMemoryFlags& hostFlags);
  void free(std::uint64_t address);

  std::uint64_t reserveAddressRange(bool recordContext, std::int64_t size, std::uint64_t address);
  void freeAddressRange(std::uint64_t address);

  /// Refuses a range that overlaps any recorded range, before the driver
  /// sees it.
  void pin(MemoryDevice& device, bool recordContext, std::int64_t size, std::uint64_t address,
           const HostMemoryFlags& flags);
  void unpin(std::uint64_t address);

  void addInteropMemory(std::uint64_t address, std::int64_t size, MemoryDevice& device);
  void removeInteropMemory(std::uint64_t address);

  /// Imports another process's memory, or counts one more open of an
  /// address already imported; enables the exporting device's peer access
  /// towards the calling thread's device when they differ.
  std::uint64_t openIpcHandle(const IpcMemoryDescriptor& descriptor, bool recordContext);
  /// Drops one open; the record goes with its address's last open, and the
  /// peer access its opens enabled with it.
  void closeIpcHandle(std::uint64_t address);
  IpcImportTable& ipcImports() { return ipcImports_; }

  /// Frees, unpins and unreserves everything `context` owns.
  void freeContextAllocations(CUDAContext* context);

  PointerInfo getPointerInfo(std::uint64_t address);

  /// The record whose range contains `address`, or null; the lock must be
  /// held, shared or alone. A freed record counts as none.
  Allocation* findAllocation(std::uint64_t address);
  ReadMostlyLock& registryLock() { return lock_; }

private:
  /// The live record at `address`, or end; lock held.
  std::map<std::uint64_t, Allocation>::iterator findLive(std::uint64_t address);
  /// Revives the freed record at `address` as `fresh` (shared lock when
  /// only the mark changes); false when there is none.
  bool reviveFreedRecord(std::uint64_t address, const Allocation& fresh);
  /// The free of a region allocator's range whose record stays in place,
  /// under the shared lock; false when the exclusive path must do it.
  bool freeInPlace(std::uint64_t address);
  void dropFreedRecord(std::uint64_t address) noexcept override;
  /// The reservation whose range contains `address`, or end; lock held.
  std::map<std::uint64_t, AddressReservation>::iterator findReservation(std::uint64_t address);
  /// The record at `address`, reset to a new record (an existing one is
  /// reused); lock held.
  Allocation& newRecord(std::uint64_t address);
  /// Removes a record, keeping its node for the next newRecord, so that the
  /// warm allocate/free cycle does not go to the heap; lock held.
  Allocation takeRecord(std::map<std::uint64_t, Allocation>::iterator record);
  /// Takes back the peer access the opens of a closed import enabled.
  void dropPeerAccess(const Allocation& closed);
  /// Whether a recorded range overlaps the page span of a pin; lock held.
  bool pinOverlapsRecord(std::uint64_t start, std::uint64_t end);

  ReadMostlyLock lock_;
  AddressRangeAllocator reservationArea_;
  std::map<std::uint64_t, Allocation> allocations_;
  std::map<std::uint64_t, Allocation>::node_type spareRecord_;
  std::map<std::uint64_t, AddressReservation> reservations_;
  /// Its own mutex, always taken after the registry's lock.
  IpcImportTable ipcImports_;
};

} // namespace quorvane
