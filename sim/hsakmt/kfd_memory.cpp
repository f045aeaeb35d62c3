// Allocation, mapping and registration of memory. Allocations are windows
// of the process's backing file (a memfd) so that they can be shared with
// other processes; the GPU address of a mapping is always the CPU address.
#include "backing_file.h"
#include "entry.h"
#include "memory_ranges.h"
#include "topology.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

using qvsim::MemoryRange;
using qvsim::MemoryRanges;
using qvsim::RangeKind;

/// True when every page of [start, start + size) is mapped in this process:
/// mincore fails on a page that is not. It reads nothing of the range (an
/// msync probe counts, for memory checkers, as reading all of it, bytes
/// around a heap block included).
bool isMapped(uint64_t start, uint64_t size) {
  // The buffer takes one byte per page, so each mincore call can cover at most 4096 pages, and
  // longer ranges are probed in chunks of that size.
  unsigned char resident[4096];
  // The range is widened to whole pages. With 4096-byte pages, start 0x1010 and size 0x20 give a
  // first page of 0x1000 and an end of pageUp(0x1030) = 0x2000, which is a single page.
  const uint64_t end = qvsim::pageUp(start + size);
  for (uint64_t at = qvsim::pageDown(start); at < end;) {
    // The chunk length is capped at sizeof resident * pageSize bytes, so mincore never writes more
    // entries than resident holds.
    const uint64_t length = std::min<uint64_t>(end - at, sizeof resident * qvsim::pageSize);
    // Any mincore failure makes the whole range count as unmapped. The resident bytes it fills in
    // are never read.
    if (mincore(reinterpret_cast<void*>(at), length, resident) != 0) return false;
    at += length;
  }
  return true;
}

// ENOMEM becomes NO_MEMORY. Every other errno, such as EEXIST from a MAP_FIXED_NOREPLACE
// collision, becomes a plain ERROR.
HSAKMT_STATUS mapFailure(int error) { return error == ENOMEM ? HSAKMT_STATUS_NO_MEMORY : HSAKMT_STATUS_ERROR; }

/// Checks the node list of a mapping; an empty list means every GPU.
HSAKMT_STATUS collectNodes(HSAuint64 count, const HSAuint32* nodes, std::vector<uint32_t>& result) {
  qvsim::Topology& topology = qvsim::Topology::get();
  if (count == 0) {
    result = topology.gpuNodes();
    return HSAKMT_STATUS_SUCCESS;
  }
  // If the check stops at a non-GPU node, result may already hold part of the list. The caller
  // drops it whenever the status is nonzero.
  if (!nodes || count > 64) return HSAKMT_STATUS_INVALID_PARAMETER;
  for (HSAuint64 i = 0; i < count; ++i) {
    if (!topology.isGpuNode(nodes[i])) return HSAKMT_STATUS_INVALID_NODE_UNIT;
    result.push_back(nodes[i]);
  }
  return HSAKMT_STATUS_SUCCESS;
}

}  // namespace

extern "C" HSAKMT_STATUS hsaKmtAllocMemory(HSAuint32 preferredNode, HSAuint64 sizeInBytes, HsaMemFlags memFlags,
                                           void** memoryAddress) {
  QVSIM_KMT_ENTRY();
  if (!memoryAddress || sizeInBytes == 0) return HSAKMT_STATUS_INVALID_PARAMETER;
  qvsim::Topology& topology = qvsim::Topology::get();
  if (preferredNode >= topology.nodeCount()) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  // Size is rounded up to whole pages, so 5000 bytes with 4096-byte pages becomes 8192. Both the
  // frame-buffer limit and the backing-file window count that rounded size.
  uint64_t size = qvsim::pageUp(sizeInBytes);
  // *memoryAddress is an input as well as the output. The address it holds only matters when
  // FixedAddress is set.
  uint64_t address = reinterpret_cast<uint64_t>(*memoryAddress);
  bool fixed = memFlags.ui32.FixedAddress;
  if (fixed && address == 0) return HSAKMT_STATUS_INVALID_PARAMETER;
  if (fixed && address % qvsim::pageSize) return HSAKMT_STATUS_MEMORY_ALIGNMENT;

  // A null gpu means the node is not a GPU. The allocation is then system memory, with no
  // frame-buffer limit and no device bytes recorded.
  const QvsimGpu* gpu = topology.gpu(preferredNode);
  MemoryRanges& ranges = MemoryRanges::get();
  // The table lock is held from the limit check through insert, so two concurrent allocations
  // cannot both pass the frame-buffer check against the same usage.
  std::lock_guard lock(ranges.mutex);
  if (gpu) {
    // Device memory: limited by the frame buffer, host-visible only with a
    // large BAR.
    if (memFlags.ui32.HostAccess && !gpu->largeBar) return HSAKMT_STATUS_NO_MEMORY;
    // With memorySize 1 GiB and 1 GiB minus 4 KiB already in use, an 8 KiB request fails here.
    if (ranges.deviceBytesInUse(preferredNode) + size > gpu->memorySize) return HSAKMT_STATUS_NO_MEMORY;
  }
  // This check only sees ranges in the table. MAP_FIXED_NOREPLACE below also refuses mappings the
  // table does not know about.
  if (fixed && ranges.overlaps(address, size)) return HSAKMT_STATUS_ERROR;

  int fd = -1;
  uint64_t offset = 0;
  qvsim::BackingFile& file = qvsim::BackingFile::get();
  // take yields a descriptor and an offset for a window of size bytes. Every failure after this
  // point returns the window with give.
  if (!file.take(size, fd, offset)) return HSAKMT_STATUS_NO_MEMORY;
  void* mapping = mmap(fixed ? reinterpret_cast<void*>(address) : nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_SHARED | (fixed ? MAP_FIXED_NOREPLACE : 0), fd, static_cast<off_t>(offset));
  if (mapping == MAP_FAILED) {
    int error = errno;
    file.give(fd, offset, size);
    return mapFailure(error);
  }
  if (fixed && reinterpret_cast<uint64_t>(mapping) != address) {
    // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint.
    munmap(mapping, size);
    file.give(fd, offset, size);
    return HSAKMT_STATUS_ERROR;
  }

  auto range = std::make_unique<MemoryRange>();
  range->start = reinterpret_cast<uint64_t>(mapping);
  range->size = size;
  range->kind = RangeKind::Allocated;
  range->node = preferredNode;
  range->flags = memFlags;
  range->memfd = fd;
  range->fileOffset = offset;
  // Only GPU allocations carry device bytes; a system-memory allocation records 0.
  range->deviceBytes = gpu ? size : 0;
  ranges.insert(std::move(range));
  *memoryAddress = mapping;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtAvailableMemory(HSAuint32 nodeId, HSAuint64* availableBytes) {
  QVSIM_KMT_ENTRY();
  if (!availableBytes) return HSAKMT_STATUS_INVALID_PARAMETER;
  const QvsimGpu* gpu = qvsim::Topology::get().gpu(nodeId);
  if (!gpu) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  *availableBytes = gpu->memorySize - std::min(gpu->memorySize, ranges.deviceBytesInUse(nodeId));
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtFreeMemory(void* memoryAddress, HSAuint64 sizeInBytes) {
  QVSIM_KMT_ENTRY();
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  // The address must be the exact start of a range; a pointer inside one is rejected.
  MemoryRange* range = ranges.startingAt(reinterpret_cast<uint64_t>(memoryAddress));
  // Registered and imported ranges are not freed here; hsaKmtDeregisterMemory handles them.
  if (!range || range->kind != RangeKind::Allocated) return HSAKMT_STATUS_INVALID_PARAMETER;
  // A size of 0 skips this check. Otherwise the size must round to the same page count, so 5000
  // matches an 8192-byte range when pages are 4096 bytes.
  if (sizeInBytes && qvsim::pageUp(sizeInBytes) != range->size) return HSAKMT_STATUS_INVALID_PARAMETER;
  // The range leaves the table before its pages are unmapped and its window returned, all under
  // the table lock.
  std::unique_ptr<MemoryRange> taken = ranges.take(range->start);
  munmap(reinterpret_cast<void*>(taken->start), taken->size);
  qvsim::BackingFile::get().give(taken->memfd, taken->fileOffset, taken->size);
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtMapMemoryToGPUNodes(void* memoryAddress, HSAuint64 memorySizeInBytes,
                                                   HSAuint64* alternateVAGPU, HsaMemMapFlags,
                                                   HSAuint64 numberOfNodes, HSAuint32* nodeArray) {
  QVSIM_KMT_ENTRY();
  uint64_t address = reinterpret_cast<uint64_t>(memoryAddress);
  std::vector<uint32_t> nodes;
  // The node list is checked before the table lock is taken.
  if (HSAKMT_STATUS status = collectNodes(numberOfNodes, nodeArray, nodes)) return status;
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  // Unlike free, the address may fall anywhere inside a known range.
  MemoryRange* range = ranges.containing(address);
  if (!range) return HSAKMT_STATUS_INVALID_PARAMETER;
  // The requested span must end within the range that contains its start.
  if (address + memorySizeInBytes > range->start + range->size) return HSAKMT_STATUS_INVALID_PARAMETER;
  // Each call replaces the recorded node list rather than adding to it. The map flags are ignored.
  range->mappedCount = static_cast<uint32_t>(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) range->mappedNodes[i] = nodes[i];
  // The GPU virtual address reported is the CPU address itself.
  if (alternateVAGPU) *alternateVAGPU = address;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtUnmapMemoryToGPU(void* memoryAddress) {
  QVSIM_KMT_ENTRY();
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  MemoryRange* range = ranges.containing(reinterpret_cast<uint64_t>(memoryAddress));
  if (!range) return HSAKMT_STATUS_INVALID_PARAMETER;
  // Only the recorded node list is cleared. The range stays in the table and its memory stays
  // allocated.
  range->mappedCount = 0;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtRegisterMemoryWithFlags(void* memoryAddress, HSAuint64 memorySizeInBytes,
                                                       HsaMemFlags memFlags) {
  QVSIM_KMT_ENTRY();
  uint64_t address = reinterpret_cast<uint64_t>(memoryAddress);
  if (!address || memorySizeInBytes == 0) return HSAKMT_STATUS_INVALID_PARAMETER;
  uint64_t start = qvsim::pageDown(address);
  // The range is widened to whole pages. Address 0x1ff0 with size 0x20 gives start 0x1000 and size
  // pageUp(0x2010) - 0x1000 = 0x2000, which is two pages.
  uint64_t size = qvsim::pageUp(address + memorySizeInBytes) - start;
  // The driver pins the pages, so they must exist.
  if (!isMapped(start, size)) return HSAKMT_STATUS_ERROR;
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  // Any overlap with a known range, even a partial one, is refused.
  if (ranges.overlaps(start, size)) return HSAKMT_STATUS_MEMORY_ALREADY_REGISTERED;
  auto range = std::make_unique<MemoryRange>();
  range->start = start;
  range->size = size;
  range->kind = RangeKind::Registered;
  range->node = 0;
  range->flags = memFlags;
  ranges.insert(std::move(range));
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtDeregisterMemory(void* memoryAddress) {
  QVSIM_KMT_ENTRY();
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  MemoryRange* range = ranges.startingAt(reinterpret_cast<uint64_t>(memoryAddress));
  // Allocated ranges must go through hsaKmtFreeMemory and report as not registered here.
  if (!range || range->kind == RangeKind::Allocated) return HSAKMT_STATUS_MEMORY_NOT_REGISTERED;
  std::unique_ptr<MemoryRange> taken = ranges.take(range->start);
  // Imported ranges own their mapping, so it is unmapped. Registered user memory stays mapped
  // because it still belongs to the caller.
  if (taken->kind == RangeKind::Imported) munmap(reinterpret_cast<void*>(taken->start), taken->size);
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtSVMSetAttr(void* startAddress, HSAuint64 size, unsigned int numAttributes,
                                          HSA_SVM_ATTRIBUTE* attributes) {
  QVSIM_KMT_ENTRY();
  uint64_t start = reinterpret_cast<uint64_t>(startAddress);
  // The start must be page-aligned, but the size need not be a page multiple.
  if (!start || start % qvsim::pageSize || size == 0 || (numAttributes && !attributes))
    return HSAKMT_STATUS_INVALID_PARAMETER;
  if (!isMapped(start, size)) return HSAKMT_STATUS_INVALID_PARAMETER;
  qvsim::Topology& topology = qvsim::Topology::get();
  // Attributes are only validated; nothing is stored, so a later query sees no effect.
  for (unsigned i = 0; i < numAttributes; ++i) {
    const HSA_SVM_ATTRIBUTE& attribute = attributes[i];
    switch (attribute.type) {
      case HSA_SVM_ATTR_PREFERRED_LOC:
      case HSA_SVM_ATTR_PREFETCH_LOC:
        // 0 is system memory; otherwise a GPU node.
        if (attribute.value != 0 && !topology.isGpuNode(attribute.value)) return HSAKMT_STATUS_INVALID_NODE_UNIT;
        break;
      case HSA_SVM_ATTR_ACCESS:
      case HSA_SVM_ATTR_ACCESS_IN_PLACE:
      case HSA_SVM_ATTR_NO_ACCESS:
        if (!topology.isGpuNode(attribute.value)) return HSAKMT_STATUS_INVALID_NODE_UNIT;
        break;
      case HSA_SVM_ATTR_SET_FLAGS:
      case HSA_SVM_ATTR_CLR_FLAGS:
        if (attribute.value > 0xff) return HSAKMT_STATUS_INVALID_PARAMETER;
        break;
      case HSA_SVM_ATTR_GRANULARITY:
        if (attribute.value > 0x3f) return HSAKMT_STATUS_INVALID_PARAMETER;
        break;
      // An attribute type not listed above fails the whole call.
      default:
        return HSAKMT_STATUS_INVALID_PARAMETER;
    }
  }
  return HSAKMT_STATUS_SUCCESS;
}

namespace {
// The mode is process-wide, holds 0 or 1, and is shared by every thread.
std::atomic<int> xnackMode{0};
}

extern "C" HSAKMT_STATUS hsaKmtSetXNACKMode(HSAint32 enable) {
  QVSIM_KMT_ENTRY();
  // Only the GFX9 generation retries page faults.
  qvsim::Topology& topology = qvsim::Topology::get();
  // Enabling requires every GPU to be gfxMajor 9, and with no GPUs it succeeds. Disabling always
  // succeeds.
  if (enable)
    for (uint32_t node : topology.gpuNodes())
      if (topology.gpu(node)->gfxMajor != 9) return HSAKMT_STATUS_NOT_SUPPORTED;
  xnackMode = enable ? 1 : 0;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtGetXNACKMode(HSAint32* enable) {
  QVSIM_KMT_ENTRY();
  if (!enable) return HSAKMT_STATUS_INVALID_PARAMETER;
  *enable = xnackMode.load();
  return HSAKMT_STATUS_SUCCESS;
}
