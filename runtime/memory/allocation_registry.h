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
#include <mutex>
#include <span>

#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "foundation/read_mostly_lock.h"
#include "memory/address_range_allocator.h"
#include "memory/allocation.h"
#include "memory/graph_allocation_seam.h"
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
  /// From the pool's own allocators (pool_allocators.h); each live
  /// allocation holds a reference to the pool.
  std::uint64_t allocateFromPool(MemoryPool& pool, std::uint64_t size, std::uint64_t alignment);
  /// Memory taken directly from HSAKMT, at `address` (which must lie in a
  /// reservation) or anywhere for 0. Device memory when `deviceFlags` is
  /// given, else host memory with `hostFlags`.
  std::uint64_t allocateAt(MemoryDevice* device, bool recordContext, std::int64_t size, std::uint64_t address,
                           const DeviceMemoryFlags* deviceFlags, const HostMemoryFlags& hostFlags);
  /// Code 1 for an address that starts no allocation, for memory of
  /// another kind (pinned, imported, interop, mapped) and for an allocation
  /// whose stream-ordered free is enqueued already.
  void free(std::uint64_t address);

  /// A free that work already enqueued will make, checked when it is
  /// enqueued.
  struct FreeClaim {
    std::uint64_t address = 0;
    /// Names the claim in the record of a registry allocation.
    std::uint64_t token = 0;
    /// A graph allocation, claimed in the graph layer.
    bool graph = false;
  };
  /// Refuses now what `free` would refuse; otherwise marks the allocation at
  /// `address` as claimed, so that every other free of it is refused until
  /// the claim is freed or dropped.
  FreeClaim claimFree(std::uint64_t address);
  /// Frees what `claim` marked; nothing when it went meanwhile (the
  /// destruction of its context frees it with the rest).
  void freeClaimed(const FreeClaim& claim);
  /// Takes back a claim whose free will not run.
  void dropClaim(const FreeClaim& claim) noexcept;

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
  /// The end of the run of virtual-memory mappings that starts with the one
  /// holding `address` and goes on through mappings that follow each other
  /// without a gap in the same reservation; 0 when no mapping holds it.
  std::uint64_t mappedRunEnd(std::uint64_t address);

  /// The record whose range contains `address`, or null; the lock must be
  /// held, shared or alone. A freed record counts as none.
  Allocation* findAllocation(std::uint64_t address);
  ReadMostlyLock& registryLock() { return lock_; }

private:
  /// allocateFrom each of `candidates` (not empty) in turn, without a
  /// context, until one serves.
  std::uint64_t allocateFromPoolAllocators(std::span<MemoryAllocator* const> candidates, std::uint64_t size,
                                           std::uint64_t alignment);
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
  using RecordIterator = std::map<std::uint64_t, Allocation>::iterator;
  /// The record `free` releases at `address`, after free's checks; end when
  /// no record starts there and none holds it (a graph allocation's address,
  /// for the graph layer to judge). The lock is held alone; it is released
  /// when this returns end or throws.
  RecordIterator freeableRecord(std::unique_lock<ReadMostlyLock>& lock, std::uint64_t address);
  /// Hands a free of `address` to the graph layer, lock not held; code 1
  /// when it is no graph allocation or a claim holds it.
  void freeGraphAllocation(std::uint64_t address, GraphFreeStep step);
  /// Gives back the memory of a record taken out of the map, lock not held.
  void releaseRecord(std::uint64_t address, std::map<std::uint64_t, Allocation>::node_type node);
  /// Takes back the peer access the opens of a closed import enabled.
  void dropPeerAccess(const Allocation& closed);
  /// Whether a recorded range overlaps the page span of a pin; lock held.
  bool pinOverlapsRecord(std::uint64_t start, std::uint64_t end);

  ReadMostlyLock lock_;
  AddressRangeAllocator reservationArea_;
  std::map<std::uint64_t, Allocation> allocations_;
  std::map<std::uint64_t, Allocation>::node_type spareRecord_;
  std::map<std::uint64_t, AddressReservation> reservations_;
  /// The last claim handed out; changed under the lock held alone.
  std::uint64_t lastClaim_ = 0;
  /// Its own mutex, always taken after the registry's lock.
  IpcImportTable ipcImports_;
};

} // namespace quorvane
