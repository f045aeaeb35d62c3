// Pinned host memory and graphics-interop records of the registry.
#include <mutex>

#include "foundation/api_error.h"
#include "memory/address_cast.h"
#include "memory/allocation_registry.h"
#include "memory/memory_primitives.h"
#include "memory/registry_context.h"

namespace quorvane {
namespace {

/// The addresses a record occupies as the driver sees them: pins register
/// whole pages, so two pins in one page collide.
PageSpan occupiedSpan(std::uint64_t start, const Allocation& record) {
  if (record.kind == AllocationKind::PinnedHost) return pageSpanOf(start, record.size);
  return {start, record.size};
}

} // namespace

bool AllocationRegistry::pinOverlapsRecord(std::uint64_t start, std::uint64_t end) {
  // Records do not overlap one another, so only the last record starting
  // below `end` can reach into [start, end) by its bytes; a pinned record
  // starting in the page that holds `end` can reach in by its page span.
  auto next = allocations_.lower_bound(end);
  auto overlaps = [&](std::map<std::uint64_t, Allocation>::iterator record) {
    const PageSpan span = occupiedSpan(record->first, record->second);
    return span.start < end && start < span.start + span.size;
  };
  if (next != allocations_.end() && overlaps(next)) return true;
  return next != allocations_.begin() && overlaps(std::prev(next));
}

void AllocationRegistry::pin(MemoryDevice& device, bool recordContext, std::int64_t size, std::uint64_t address,
                             const HostMemoryFlags& flags) {
  if (size == 0) return;
  if (size < 0) throw ApiError(cudaErrorInvalidValue, "Requested pin size has size_t MSB as 1.");
  if (address == 0) throw ApiError(cudaErrorInvalidValue, "Cannot pin nullptr.");
  const std::uint64_t length = static_cast<std::uint64_t>(size);
  const PageSpan span = pageSpanOf(address, length);
  CUDAContext* context = recordContext ? owningContext(false) : nullptr;
  {
    // The record goes in before the driver call, so that a concurrent pin of
    // the same pages is refused here rather than by undoing a registration,
    // which would take the first pin's registration with it.
    std::unique_lock lock(lock_);
    if (pinOverlapsRecord(span.start, span.start + span.size)) {
      lock.unlock();
      throw ApiError(cudaErrorInvalidValue, "Attempt to pin already pinned memory at 0x%llx", hexAddress(address));
    }
    Allocation& record = newRecord(address);
    record.context = context;
    record.kind = AllocationKind::PinnedHost;
    record.associated = &device;
    record.flags = flags;
    record.size = length;
  }
  try {
    pinHostMemory(address, length, device, flags);
  } catch (...) {
    std::lock_guard lock(lock_);
    allocations_.erase(address);
    throw;
  }
}

void AllocationRegistry::unpin(std::uint64_t address) {
  if (address == 0) return;
  {
    std::unique_lock lock(lock_);
    auto found = findLive(address);
    if (found == allocations_.end()) {
      const bool inside = findAllocation(address) != nullptr;
      lock.unlock();
      if (inside)
        throw ApiError(cudaErrorInvalidValue,
                       "Attempt to unpin memory using pointer 0x%llx not at the start of the pinned range",
                       hexAddress(address));
      throw ApiError(cudaErrorInvalidValue, "Attempt to unpin memory at 0x%llx that is not pinned",
                     hexAddress(address));
    }
    switch (found->second.kind) {
    case AllocationKind::GraphicsInterop:
      lock.unlock();
      throw ApiError(cudaErrorInvalidValue, "Attempt to unpin interop memory at 0x%llx instead of unmapping it",
                     hexAddress(address));
    case AllocationKind::IpcImport:
      lock.unlock();
      throw ApiError(cudaErrorInvalidValue, "Attempt to unpin IPC memory at 0x%llx instead of closing it",
                     hexAddress(address));
    case AllocationKind::Allocation:
      lock.unlock();
      throw ApiError(cudaErrorInvalidValue, "Attempt to unpin allocated memory at 0x%llx instead of freeing it",
                     hexAddress(address));
    case AllocationKind::PinnedHost: break;
    }
    allocations_.erase(found);
  }
  unpinHostMemory(address);
}

void AllocationRegistry::addInteropMemory(std::uint64_t address, std::int64_t size, MemoryDevice& device) {
  if (size == 0) return;
  if (size < 0) throw ApiError(cudaErrorInvalidValue, "Requested interop memory size has size_t MSB as 1.");
  std::lock_guard lock(lock_);
  Allocation& record = newRecord(address);
  record.kind = AllocationKind::GraphicsInterop;
  record.deviceLocal = &device;
  record.associated = &device;
  record.flags = DeviceMemoryFlags{1, 0, 0};
  record.size = static_cast<std::uint64_t>(size);
}

void AllocationRegistry::removeInteropMemory(std::uint64_t address) {
  if (address == 0) return;
  std::lock_guard lock(lock_);
  allocations_.erase(address);
}

} // namespace quorvane
