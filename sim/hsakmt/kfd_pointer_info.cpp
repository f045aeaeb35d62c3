// Pointer queries over the table of known ranges. The runtime interposes
// this symbol and forwards what it does not own, so it stays an ordinary
// exported function.
#include "entry.h"
#include "memory_ranges.h"

#include <cstring>

extern "C" HSAKMT_STATUS hsaKmtQueryPointerInfo(const void* pointer, HsaPointerInfo* pointerInfo) {
  QVSIM_KMT_ENTRY();
  if (!pointerInfo) return HSAKMT_STATUS_INVALID_PARAMETER;
  std::memset(pointerInfo, 0, sizeof *pointerInfo);
  qvsim::MemoryRanges& ranges = qvsim::MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  const qvsim::MemoryRange* range = ranges.containing(reinterpret_cast<uint64_t>(pointer));
  if (!range) {
    pointerInfo->Type = HSA_POINTER_UNKNOWN;
    return HSAKMT_STATUS_ERROR;
  }
  switch (range->kind) {
    case qvsim::RangeKind::Allocated: pointerInfo->Type = HSA_POINTER_ALLOCATED; break;
    case qvsim::RangeKind::Registered: pointerInfo->Type = HSA_POINTER_REGISTERED_USER; break;
    case qvsim::RangeKind::Imported: pointerInfo->Type = HSA_POINTER_REGISTERED_SHARED; break;
  }
  pointerInfo->Node = range->node;
  pointerInfo->MemFlags = range->flags;
  pointerInfo->CPUAddress = reinterpret_cast<void*>(range->start);
  pointerInfo->GPUAddress = range->start;
  pointerInfo->SizeInBytes = range->size;
  // The node arrays point into the range record, which stays in place until
  // the range is freed, as HSAKMT's answers point into its own records.
  pointerInfo->NRegisteredNodes = range->mappedCount;
  pointerInfo->RegisteredNodes = range->mappedCount ? range->mappedNodes.data() : nullptr;
  pointerInfo->NMappedNodes = range->mappedCount;
  pointerInfo->MappedNodes = range->mappedCount ? range->mappedNodes.data() : nullptr;
  return HSAKMT_STATUS_SUCCESS;
}
