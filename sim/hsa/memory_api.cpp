// Entry points of plain memory operations. Simulated device memory is host
// memory, so both are host operations.
#include <cstring>

#include "failure_injection.h"
#include "hsakmt/memory.h"
#include "runtime.h"

namespace {

/// Whether [pointer, pointer + size) lies in memory the driver knows (allocated,
/// registered or imported). Asked through the imported hsaKmtQueryPointerInfo,
/// so a library interposing it answers for the memory it manages.
bool knownToDriver(const void* pointer, size_t size) {
  HsaPointerInfo info{};
  if (hsaKmtQueryPointerInfo(pointer, &info) != HSAKMT_STATUS_SUCCESS || info.Type == HSA_POINTER_UNKNOWN) return false;
  const uint64_t base = info.GPUAddress != 0 ? info.GPUAddress : reinterpret_cast<uint64_t>(info.CPUAddress);
  const auto start = reinterpret_cast<uint64_t>(pointer);
  return start >= base && start - base <= info.SizeInBytes && size <= info.SizeInBytes - (start - base);
}

}  // namespace

extern "C" {

hsa_status_t hsa_memory_copy(void* dst, const void* src, size_t size) {
  QVSIM_HSA_INJECTION_POINT("hsa_memory_copy");
  QVSIM_HSA_REQUIRE_INIT();
  if (size == 0) return HSA_STATUS_SUCCESS;
  if (dst == nullptr || src == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // Any host memory may take part (the runtime copies from small host
  // buffers), so the pointers are not looked up.
  std::memmove(dst, src, size);
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_amd_memory_fill(void* ptr, uint32_t value, size_t count) {
  QVSIM_HSA_INJECTION_POINT("hsa_amd_memory_fill");
  QVSIM_HSA_REQUIRE_INIT();
  if (count == 0) return HSA_STATUS_SUCCESS;
  if (ptr == nullptr || reinterpret_cast<uintptr_t>(ptr) % 4 != 0 || count > SIZE_MAX / 4)
    return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // The fill runs on an agent, which reaches only memory the driver maps.
  if (!knownToDriver(ptr, count * 4)) return HSA_STATUS_ERROR_INVALID_ALLOCATION;
  auto* words = static_cast<uint32_t*>(ptr);
  for (size_t i = 0; i < count; ++i) words[i] = value;
  return HSA_STATUS_SUCCESS;
}

}  // extern "C"
