// The record behind a virtual-memory allocation handle.
//
// A handle holds no memory until it is first mapped: that map commits device
// memory of the mapped size at the mapped address, inside a reservation, and
// records it in the allocation registry with the handle in the record's
// extras. A handle maps at one place only (address, size and offset); a map
// at that place again only adds a reference. The memory and the record go
// when the last reference goes, whichever of unmap and release drops it.
//
// The count is atomic, and a reference taken or dropped through an address
// goes through the registry's record under the registry lock (see
// virtual_address_mappings.h), so concurrent unmaps, retains and releases on
// one handle never touch a deleted record. Lock order: the handle's mapping
// lock, then the registry lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <cuda.h>

#include "foundation/handle_store.h"

namespace quorvane {

class AllocationRegistry;

class PhysicalMemoryHandle : public HandleObject<HandleKind::allocationHandle> {
public:
  /// Reference count 1, held by the creator; no memory.
  PhysicalMemoryHandle(std::uint64_t size, const CUmemAllocationProp& prop) : size_(size), prop_(prop) {}
  PhysicalMemoryHandle(const PhysicalMemoryHandle&) = delete;
  PhysicalMemoryHandle& operator=(const PhysicalMemoryHandle&) = delete;

  /// The handle value the API hands out is the record's address under the
  /// generation of its slot, so that a value the application released stays
  /// refused also once a new handle takes the slot.
  static PhysicalMemoryHandle* fromValue(CUmemGenericAllocationHandle value) {
    return reinterpret_cast<PhysicalMemoryHandle*>(static_cast<std::uintptr_t>(value & handle_store::addressMask));
  }
  CUmemGenericAllocationHandle value() const { return handleValue(this); }
  /// The handle `value` names while the application holds a reference to it
  /// (from its creation or a retain through an address), else null.
  static PhysicalMemoryHandle* heldByApplication(CUmemGenericAllocationHandle value);

  /// The application's release: drops one of its references and one count;
  /// false (and nothing changes) when it holds none.
  bool releaseByApplication(AllocationRegistry& registry);
  /// Counts a retain through an address as the application's reference;
  /// after retainIfAlive.
  void addApplicationReference() { applicationReferences_.fetch_add(1, std::memory_order_relaxed); }

  /// Maps [address, address + size) and takes a reference. The first map
  /// commits the memory; a later one must name the same place. A failure
  /// leaves the handle as it was.
  void map(AllocationRegistry& registry, std::uint64_t address, std::uint64_t size, std::uint64_t offset);

  /// Drops one reference; the last frees the mapped memory and deletes the
  /// handle, which must not be used after this returns.
  void release(AllocationRegistry& registry);

  /// Adds a reference unless the count already reached zero (the handle is
  /// then being deleted by whoever dropped the last one).
  bool retainIfAlive();
  /// Drops a reference unless none is left; `last` tells whether this one
  /// was the last, and then the caller must call destroy.
  bool dropIfAlive(bool& last);
  /// Frees the mapped memory and deletes the handle; only once the count
  /// is zero.
  void destroy(AllocationRegistry& registry);

  std::uint64_t size() const { return size_; }
  const CUmemAllocationProp& properties() const { return prop_; }
  /// 0 until the first map.
  std::uint64_t mappedSize() const { return mappedSize_; }
  std::uint64_t references() const { return refCount_.load(std::memory_order_acquire); }

private:
  ~PhysicalMemoryHandle() = default;

  /// The refusals of a map at another place than the first one; mapping
  /// lock held.
  void checkSamePlace(std::uint64_t address, std::uint64_t size, std::uint64_t offset) const;
  /// Commits the memory of the first map and records the handle with it;
  /// mapping lock held.
  void commit(AllocationRegistry& registry, std::uint64_t address, std::uint64_t size, std::uint64_t offset);

  const std::uint64_t size_;
  const CUmemAllocationProp prop_;
  std::atomic<std::uint64_t> refCount_{1};
  /// The part of refCount_ that the application holds.
  std::atomic<std::uint64_t> applicationReferences_{1};
  /// Serializes maps, so that two first maps at once commit once.
  std::mutex mappingLock_;
  std::uint64_t mappedAddress_ = 0;
  std::uint64_t mappedSize_ = 0;
  std::uint64_t mappedOffset_ = ~std::uint64_t{0};
};

} // namespace quorvane
