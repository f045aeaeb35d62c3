#include "memory/allocation_registry.h"
#include "memory/address_cast.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "foundation/api_error.h"
#include "foundation/thread_state.h"
#include "memory/address_classifier.h"
#include "memory/graph_allocation_seam.h"
#include "memory/memory_allocator.h"
#include "memory/memory_device.h"
#include "memory/memory_pool.h"
#include "memory/memory_primitives.h"
#include "memory/registry_context.h"

namespace quorvane {
namespace {

constexpr std::uint64_t reservationAreaBase = 0x100000000000;
constexpr std::uint64_t reservationAreaEnd = 0x180000000000;

using RecordNode = std::map<std::uint64_t, Allocation>::node_type;

/// The node this thread's last free released: the warm allocate/free cycle
/// reuses it, so that neither fills nor frees a map node while holding the
/// registry's lock alone, and threads do not contend for one shared spare.
thread_local RecordNode threadSpareNode;

/// The freed mark of a record, as the shared lock's holders touch it.
std::atomic_ref<std::uint8_t> freedMark(Allocation& record) { return std::atomic_ref<std::uint8_t>(record.freed); }

/// Whether a freed record says all that `fresh` says: then reviving it
/// changes its mark alone.
bool describesTheSame(const Allocation& record, const Allocation& fresh) {
  return record.allocator == fresh.allocator && record.pool == fresh.pool && record.context == fresh.context &&
         record.kind == fresh.kind && record.deviceLocal == fresh.deviceLocal &&
         record.associated == fresh.associated && record.flags == fresh.flags && record.size == fresh.size &&
         record.backingAddress == fresh.backingAddress && record.peerBits == fresh.peerBits &&
         record.extras.physicalHandle == fresh.extras.physicalHandle &&
         record.extras.hostAllocFlags == fresh.extras.hostAllocFlags &&
         record.extras.syncMemops == fresh.extras.syncMemops;
}

/// A node for a record at `address`, made before the lock is taken.
RecordNode takeSpareNode(std::uint64_t address) {
  if (threadSpareNode) {
    RecordNode node = std::move(threadSpareNode);
    node.key() = address;
    return node;
  }
  std::map<std::uint64_t, Allocation> scratch;
  scratch.emplace(address, Allocation{});
  return scratch.extract(scratch.begin());
}

} // namespace

AllocationRegistry::AllocationRegistry() : reservationArea_(reservationAreaBase, reservationAreaEnd) {}

AllocationRegistry::~AllocationRegistry() { thread_range_cache::forgetKeeper(*this); }

Allocation* AllocationRegistry::findAllocation(std::uint64_t address) {
  auto next = allocations_.upper_bound(address);
  if (next == allocations_.begin()) return nullptr;
  auto record = std::prev(next);
  // No live record overlaps a freed one: its range is still a thread's.
  if (freedMark(record->second).load(std::memory_order_acquire)) return nullptr;
  return address - record->first < record->second.size ? &record->second : nullptr;
}

std::map<std::uint64_t, Allocation>::iterator AllocationRegistry::findLive(std::uint64_t address) {
  auto found = allocations_.find(address);
  if (found != allocations_.end() && freedMark(found->second).load(std::memory_order_acquire)) return allocations_.end();
  return found;
}

Allocation& AllocationRegistry::newRecord(std::uint64_t address) {
  auto place = allocations_.lower_bound(address);
  if (place != allocations_.end() && place->first == address) {
    place->second = Allocation{};
    return place->second;
  }
  if (!spareRecord_) return allocations_.emplace_hint(place, address, Allocation{})->second;
  spareRecord_.key() = address;
  spareRecord_.mapped() = Allocation{};
  return allocations_.insert(place, std::move(spareRecord_))->second;
}

Allocation AllocationRegistry::takeRecord(std::map<std::uint64_t, Allocation>::iterator record) {
  auto node = allocations_.extract(record);
  Allocation taken = node.mapped();
  spareRecord_ = std::move(node);
  return taken;
}

std::map<std::uint64_t, AddressReservation>::iterator AllocationRegistry::findReservation(std::uint64_t address) {
  auto next = reservations_.upper_bound(address);
  if (next == reservations_.begin()) return reservations_.end();
  auto reservation = std::prev(next);
  return address - reservation->first < reservation->second.size ? reservation : reservations_.end();
}

std::uint64_t AllocationRegistry::allocate(bool recordContext, std::uint64_t size, std::uint64_t alignment,
                                           const AllocatorSizeClasses& classes, MemoryAllocator& large) {
  if (size == 0) return 0;
  if (size >> 63) throw ApiError(cudaErrorMemoryAllocation, "Requested allocation size is too large");
  // A smaller class that cannot serve the request (full region, out of
  // memory) is not the caller's concern: only the large class reports.
  if (size <= std::uint64_t{1} << (classes.smallLimitLog2 - 1)) {
    try {
      return allocateFrom(*classes.small, recordContext, size, alignment);
    } catch (const ApiError&) {
    }
  }
  if (size <= std::uint64_t{1} << (classes.mediumLimitLog2 - 1)) {
    try {
      return allocateFrom(*classes.medium, recordContext, size, alignment);
    } catch (const ApiError&) {
    }
  }
  return allocateFrom(large, recordContext, size, alignment);
}

std::uint64_t AllocationRegistry::allocateFrom(MemoryAllocator& allocator, bool recordContext, std::uint64_t size,
                                               std::uint64_t alignment) {
  if (size == 0) return 0;
  // Resolved first: a refused owner leaves nothing allocated.
  CUDAContext* context = recordContext ? owningContext(true) : nullptr;
  bool recordKept = false;
  const std::uint64_t address = allocator.allocateCached(size, alignment, *this, recordKept);
  const AddressClass addressClass = classifyAddress(address);
  const MemoryTopology& topology = memoryTopology();
  MemoryDevice* device = topology.deviceOrNull(addressClass.device);
  if (addressClass.device >= 0 && !device) {
    allocator.free(address, size);
    throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", addressClass.device,
                   static_cast<unsigned long>(topology.deviceCount()));
  }
  const std::optional<MemoryFlags> kindFlags = memoryFlagsForKind(addressClass.kind);
  Allocation fresh;
  fresh.allocator = &allocator;
  fresh.context = context;
  fresh.deviceLocal = addressClass.deviceLocal ? device : nullptr;
  fresh.associated = addressClass.inMappedRange ? device : nullptr;
  if (kindFlags) fresh.flags = *kindFlags;
  fresh.size = size;
  if (recordKept && reviveFreedRecord(address, fresh)) return address;
  // The record is filled before the lock: the exclusive section only links it.
  RecordNode node = takeSpareNode(address);
  node.mapped() = fresh;
  std::lock_guard lock(lock_);
  auto place = allocations_.lower_bound(address);
  if (place != allocations_.end() && place->first == address)
    place->second = node.mapped();
  else
    allocations_.insert(place, std::move(node));
  return address;
}

std::uint64_t AllocationRegistry::allocateFromPoolAllocators(std::span<MemoryAllocator* const> candidates,
                                                             std::uint64_t size, std::uint64_t alignment) {
  // As with the size classes of allocate: only the last allocator's refusal
  // is the caller's concern.
  for (std::size_t i = 0;; ++i) {
    try {
      return allocateFrom(*candidates[i], false, size, alignment);
    } catch (const ApiError&) {
      if (i + 1 == candidates.size()) throw;
    }
  }
}

std::uint64_t AllocationRegistry::allocateFromPool(MemoryPool& pool, std::uint64_t size, std::uint64_t alignment) {
  if (size == 0) return 0;
  // A pool whose last reference went while the caller looked it up has no
  // allocator left: it must not be brought back.
  if (!pool.tryRetain())
    throw ApiError(cudaErrorInvalidValue, "Tried to allocate from a mempool that was already destroyed.");
  std::uint64_t address;
  try {
    address = allocateFromPoolAllocators(pool.allocators().candidatesFor(size), size, alignment);
  } catch (...) {
    pool.release();
    throw;
  }
  std::lock_guard lock(lock_);
  Allocation& record = allocations_.find(address)->second;
  record.pool = &pool;
  record.allocator = nullptr;
  return address;
}

std::uint64_t AllocationRegistry::allocateAt(MemoryDevice* device, bool recordContext, std::int64_t size,
                                             std::uint64_t address, const DeviceMemoryFlags* deviceFlags,
                                             const HostMemoryFlags& hostFlags) {
  if (size == 0) return 0;
  if (size < 0) throw ApiError(cudaErrorInvalidValue, "Requested allocation size has size_t MSB as 1.");
  const auto length = static_cast<std::uint64_t>(size);
  CUDAContext* context = recordContext ? owningContext(true) : nullptr;
  if (address) {
    std::lock_guard lock(lock_);
    auto reservation = findReservation(address);
    if (reservation == reservations_.end())
      throw ApiError(cudaErrorInvalidValue, "Cannot allocate to explicit address without prior reservation.");
    if (length > reservation->first + reservation->second.size - address)
      throw ApiError(cudaErrorInvalidValue, "Allocation is not contained within reservation.");
    // Refused here rather than by the driver, whose fixed-address failure
    // would read as exhausted memory.
    if (address & (pageSize - 1))
      throw ApiError(cudaErrorInvalidValue, "Cannot allocate to an explicit address that is not page aligned.");
    auto next = allocations_.lower_bound(address);
    if (findAllocation(address) || (next != allocations_.end() && next->first - address < length))
      throw ApiError(cudaErrorInvalidValue, "Cannot allocate to explicit address where memory is already mapped.");
  }
  const std::uint64_t result = deviceFlags
                                   ? allocateDeviceMemory(length, *device, *deviceFlags, address, nullptr, 0)
                                   : allocateHostMemory(length, device, hostFlags, address, nullptr, 0);
  std::lock_guard lock(lock_);
  Allocation& record = newRecord(address ? address : result);
  record.context = context;
  record.deviceLocal = deviceFlags ? device : nullptr;
  record.associated = device;
  record.flags = deviceFlags ? MemoryFlags{*deviceFlags} : MemoryFlags{hostFlags};
  record.size = length;
  record.backingAddress = address ? result : 0;
  return address ? address : result;
}

bool AllocationRegistry::reviveFreedRecord(std::uint64_t address, const Allocation& fresh) {
  {
    std::shared_lock lock(lock_);
    auto found = allocations_.find(address);
    if (found == allocations_.end() || !freedMark(found->second).load(std::memory_order_acquire)) return false;
    // Only this thread's cache held the range, so only this thread revives
    // the record; a free of the address meanwhile finds it freed.
    if (describesTheSame(found->second, fresh)) {
      freedMark(found->second).store(0, std::memory_order_release);
      return true;
    }
  }
  // Other fields change: no reader may see them half written.
  std::lock_guard lock(lock_);
  auto found = allocations_.find(address);
  if (found == allocations_.end() || !found->second.freed) return false;
  found->second = fresh;
  return true;
}

bool AllocationRegistry::freeInPlace(std::uint64_t address) {
  MemoryAllocator* allocator = nullptr;
  std::uint64_t size = 0;
  {
    std::shared_lock lock(lock_);
    auto found = allocations_.find(address);
    if (found == allocations_.end()) return false;
    Allocation& record = found->second;
    // Every other kind, and whatever must be refused, goes the exclusive way.
    if (record.kind != AllocationKind::Allocation || !record.allocator || record.extras.physicalHandle ||
        record.freeClaim || !record.allocator->cachesFreedRange(record.size))
      return false;
    std::uint8_t live = 0;
    if (!freedMark(record).compare_exchange_strong(live, 1, std::memory_order_acq_rel)) return false;
    allocator = record.allocator;
    size = record.size;
  }
  if (allocator->keepFreedRange(address, size, *this)) return true;
  // No cache to keep it in: the record goes before the range does.
  dropFreedRecord(address);
  allocator->free(address, size);
  return true;
}

void AllocationRegistry::dropFreedRecord(std::uint64_t address) noexcept {
  std::lock_guard lock(lock_);
  auto found = allocations_.find(address);
  if (found != allocations_.end() && found->second.freed) allocations_.erase(found);
}

AllocationRegistry::RecordIterator AllocationRegistry::freeableRecord(std::unique_lock<ReadMostlyLock>& lock,
                                                                      std::uint64_t address) {
  auto found = findLive(address);
  if (found == allocations_.end()) {
    const bool inside = findAllocation(address) != nullptr;
    lock.unlock();
    if (inside)
      throw ApiError(cudaErrorInvalidValue,
                     "Attempt to free allocation using pointer 0x%llx which is not at the start of the allocation",
                     hexAddress(address));
    return allocations_.end();
  }
  switch (found->second.kind) {
  case AllocationKind::GraphicsInterop:
    lock.unlock();
    throw ApiError(cudaErrorInvalidValue, "Attempt to free interop memory at 0x%llx instead of unmapping it",
                   hexAddress(address));
  case AllocationKind::IpcImport:
    lock.unlock();
    throw ApiError(cudaErrorInvalidValue, "Attempt to free IPC memory at 0x%llx instead of closing it",
                   hexAddress(address));
  case AllocationKind::PinnedHost:
    lock.unlock();
    throw ApiError(cudaErrorInvalidValue, "Attempt to free pinned memory at 0x%llx instead of unpinning it",
                   hexAddress(address));
  case AllocationKind::Allocation: break;
  }
  // The handle frees its memory with its last reference; freed here, the
  // handle's later free would hit whatever was mapped there next.
  if (found->second.extras.physicalHandle) {
    lock.unlock();
    throw ApiError(cudaErrorInvalidValue, "Attempt to free mapped memory at 0x%llx instead of unmapping it",
                   hexAddress(address));
  }
  if (found->second.freeClaim) {
    lock.unlock();
    throw ApiError(cudaErrorInvalidValue, "Attempt to free allocation 0x%llx whose free is already enqueued",
                   hexAddress(address));
  }
  return found;
}

void AllocationRegistry::freeGraphAllocation(std::uint64_t address, GraphFreeStep step) {
  const GraphAllocationFree graphFree = graphAllocationFree();
  switch (graphFree ? graphFree(address, step) : GraphFreeResult::notGraphMemory) {
  case GraphFreeResult::done: return;
  case GraphFreeResult::claimed:
    throw ApiError(cudaErrorInvalidValue, "Attempt to free allocation 0x%llx whose free is already enqueued",
                   hexAddress(address));
  case GraphFreeResult::notGraphMemory: break;
  }
  throw ApiError(cudaErrorInvalidValue, "Attempt to free non-existent allocation 0x%llx", hexAddress(address));
}

void AllocationRegistry::free(std::uint64_t address) {
  if (address == 0) return;
  if (freeInPlace(address)) return;
  RecordNode node;
  {
    std::unique_lock lock(lock_);
    auto found = freeableRecord(lock, address);
    if (found == allocations_.end()) {
      freeGraphAllocation(address, GraphFreeStep::free);
      return;
    }
    node = allocations_.extract(found);
  }
  releaseRecord(address, std::move(node));
}

AllocationRegistry::FreeClaim AllocationRegistry::claimFree(std::uint64_t address) {
  std::unique_lock lock(lock_);
  auto found = freeableRecord(lock, address);
  if (found == allocations_.end()) {
    freeGraphAllocation(address, GraphFreeStep::claim);
    return {address, 0, true};
  }
  found->second.freeClaim = ++lastClaim_;
  return {address, lastClaim_, false};
}

void AllocationRegistry::freeClaimed(const FreeClaim& claim) {
  if (claim.graph) {
    // A claim that went meanwhile (a relaunch that frees its graph's
    // allocations made it void) leaves nothing to free.
    if (const GraphAllocationFree graphFree = graphAllocationFree())
      graphFree(claim.address, GraphFreeStep::freeClaimed);
    return;
  }
  RecordNode node;
  {
    std::lock_guard lock(lock_);
    auto found = allocations_.find(claim.address);
    if (found == allocations_.end() || found->second.freeClaim != claim.token) return;
    node = allocations_.extract(found);
  }
  releaseRecord(claim.address, std::move(node));
}

void AllocationRegistry::dropClaim(const FreeClaim& claim) noexcept {
  if (claim.graph) {
    if (const GraphAllocationFree graphFree = graphAllocationFree()) graphFree(claim.address, GraphFreeStep::unclaim);
    return;
  }
  std::lock_guard lock(lock_);
  auto found = allocations_.find(claim.address);
  if (found != allocations_.end() && found->second.freeClaim == claim.token) found->second.freeClaim = 0;
}

void AllocationRegistry::releaseRecord(std::uint64_t address, RecordNode node) {
  const Allocation& record = node.mapped();
  if (record.allocator) {
    record.allocator->freeCached(address, record.size);
  } else if (record.pool) {
    // The reference goes with the record, also when releasing an unused
    // block fails: kept, it would hold the pool's range from its parent.
    try {
      record.pool->allocators().allocatorOf(address).free(address, record.size);
    } catch (...) {
      record.pool->release();
      throw;
    }
    record.pool->release();
  } else {
    freeMemory(record.backingAddress ? record.backingAddress : address, record.size, record.hostFlags());
  }
  // Kept for this thread's next allocation; a spare it already has goes
  // back to the heap here, outside the lock.
  if (!threadSpareNode) threadSpareNode = std::move(node);
}

std::uint64_t AllocationRegistry::reserveAddressRange(bool recordContext, std::int64_t size, std::uint64_t address) {
  if (size == 0) return 0;
  if (size < 0) throw ApiError(cudaErrorInvalidValue, "Requested reservation size has size_t MSB as 1.");
  // Reservations hold whole pages: one placed off a page would share its
  // last page with whatever is reserved next.
  if (address & (pageSize - 1))
    throw ApiError(cudaErrorInvalidValue, "Requested reservation address is not page aligned.");
  CUDAContext* context = recordContext ? owningContext(true) : nullptr;
  const std::uint64_t padded = pageUp(static_cast<std::uint64_t>(size));
  std::lock_guard lock(lock_);
  if (address)
    reservationArea_.allocateAt(address, padded);
  else
    address = reservationArea_.allocate(padded, pageSize);
  reservations_[address] = {context, static_cast<std::uint64_t>(size)};
  return address;
}

void AllocationRegistry::freeAddressRange(std::uint64_t address) {
  if (address == 0) return;
  std::unique_lock lock(lock_);
  if (findAllocation(address)) {
    lock.unlock();
    throw ApiError(cudaErrorInvalidValue,
                   "Attempt to free address reservation 0x%llx using pointer to allocated memory", hexAddress(address));
  }
  auto found = reservations_.find(address);
  if (found != reservations_.end()) {
    // Memory mapped anywhere in the reservation keeps it: freed, its range
    // could be reserved again over that live memory.
    const std::uint64_t end = address + pageUp(found->second.size);
    auto mapped = allocations_.lower_bound(address);
    if (mapped != allocations_.end() && mapped->first < end) {
      const std::uint64_t at = mapped->first;
      lock.unlock();
      throw ApiError(cudaErrorInvalidValue,
                     "Attempt to free address reservation 0x%llx while memory is mapped in it at 0x%llx",
                     hexAddress(address), hexAddress(at));
    }
    reservationArea_.free(address, pageUp(found->second.size));
    reservations_.erase(found);
    return;
  }
  const bool inside = findReservation(address) != reservations_.end();
  lock.unlock();
  if (inside)
    throw ApiError(cudaErrorInvalidValue,
                   "Attempt to free address reservation using pointer 0x%llx not at the start of the reservation",
                   hexAddress(address));
  throw ApiError(cudaErrorInvalidValue, "Attempt to free non-existent address reservation 0x%llx", hexAddress(address));
}

void AllocationRegistry::freeContextAllocations(CUDAContext* context) {
  struct PendingFree {
    std::uint64_t address;
    std::uint64_t size;
    MemoryAllocator* allocator;
    std::optional<HostMemoryFlags> hostFlags;
  };
  std::vector<std::uint64_t> unpins;
  std::vector<PendingFree> frees;
  {
    std::lock_guard lock(lock_);
    for (auto record = allocations_.begin(); record != allocations_.end();) {
      const Allocation& allocation = record->second;
      // IPC imports are closed by their own table, which keeps the import
      // references; they stay recorded until closed. A freed record is no
      // context's: its range is a thread's cache's.
      if (allocation.context != context || allocation.kind == AllocationKind::IpcImport || allocation.freed) {
        ++record;
        continue;
      }
      if (allocation.kind == AllocationKind::PinnedHost) unpins.push_back(record->first);
      if (allocation.kind == AllocationKind::Allocation) {
        const HostMemoryFlags* host = allocation.hostFlags();
        frees.push_back({allocation.backingAddress ? allocation.backingAddress : record->first, allocation.size,
                         allocation.allocator, host ? std::optional<HostMemoryFlags>(*host) : std::nullopt});
      }
      record = allocations_.erase(record);
    }
    for (auto reservation = reservations_.begin(); reservation != reservations_.end();) {
      if (reservation->second.context != context) {
        ++reservation;
        continue;
      }
      reservationArea_.free(reservation->first, pageUp(reservation->second.size));
      reservation = reservations_.erase(reservation);
    }
  }
  // The records are gone already: one release the driver refuses must not
  // leave the others' memory allocated with nothing to free it.
  std::exception_ptr failure;
  auto attempt = [&failure](auto&& release) {
    try {
      release();
    } catch (const ApiError&) {
      if (!failure) failure = std::current_exception();
    }
  };
  for (std::uint64_t address : unpins) attempt([&] { unpinHostMemory(address); });
  for (const PendingFree& pending : frees)
    attempt([&] {
      if (pending.allocator)
        pending.allocator->free(pending.address, pending.size);
      else
        freeMemory(pending.address, pending.size, pending.hostFlags ? &*pending.hostFlags : nullptr);
    });
  if (failure) std::rethrow_exception(failure);
}

} // namespace quorvane
