/*
 * Publishes an allocator's blocks to other processes. The constructor creates a shared segment
 * with one 32-byte slot per block, size >> blockLog2 of them; for example, a 1 GiB region with
 * blockLog2 21 gives 512 slots, or 16 KiB. `exportMemory` describes a range relative to the
 * allocator base, keeps its blocks committed, then under the mutex writes a share handle into each
 * slot still zero. The destructor marks the slots 0xFF before detaching.
 */
#include "memory/ipc_export.h"

#include <algorithm>
#include <cstring>

#include "foundation/api_error.h"
#include "memory/memory_allocator.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

bool isZero(const unsigned char* slot) {
  return std::all_of(slot, slot + IpcExport::slotSize, [](unsigned char byte) { return byte == 0; });
}

} // namespace

IpcExport::IpcExport(MemoryAllocator& allocator)
    : allocator_(allocator), host_(allocator.isHost()),
      node_(allocator.owner() ? allocator.owner()->kmtNode : IpcMemoryDescriptor::hostNode) {
  HostSharedMemory::create(segment_, (allocator.size() >> allocator.blockLog2()) * slotSize);
}

IpcExport::~IpcExport() {
  // Only whole slots are marked, because the size is rounded down to a multiple of 32.
  std::memset(segment_.address, 0xFF, segment_.size / slotSize * slotSize);
  segment_.detach();
}

IpcMemoryDescriptor IpcExport::exportMemory(std::uint64_t address, std::int64_t size) {
  if (size == 0) throw ApiError(cudaErrorInvalidValue, "%s", "Cannot export no memory.");
  // A negative signed size means the caller's unsigned size had its top bit set.
  if (size < 0) throw ApiError(cudaErrorInvalidValue, "%s", "Requested export size has size_t MSB as 1.");
  if (address == 0) throw ApiError(cudaErrorInvalidValue, "%s", "Cannot export nullptr.");
  const auto length = static_cast<std::uint64_t>(size);
  IpcMemoryDescriptor descriptor;
  descriptor.segment = segment_.id;
  descriptor.offset = address - allocator_.base();
  descriptor.size = length;
  descriptor.node = node_;
  descriptor.host = host_;
  descriptor.blockLog2 = allocator_.blockLog2();
  const std::uint64_t first = descriptor.firstBlock(), end = first + descriptor.blockCount();
  // Blocks are pinned committed before any share handle is written, so a shared block cannot be
  // released.
  allocator_.keepCommitted(first, end);
  std::lock_guard lock(mutex_);
  // The zero check and the handle write happen under the lock together, so two concurrent exports
  // never both share one block.
  for (std::uint64_t block = first; block < end; ++block)
    if (isZero(slot(block)))
      exportIpcBlock(slot(block), allocator_.base() + (block << descriptor.blockLog2), allocator_.blockSize());
  return descriptor;
}

} // namespace quorvane
