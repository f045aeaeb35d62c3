// Plain memory operations through the HSA runtime: copies, fills and the
// agents' free memory.
#include <algorithm>
#include <cstring>

#include "foundation/api_error.h"
#include "foundation/platform_status.h"
#include "hsa/agent.h"
#include "hsa/memory.h"
#include "memory/memory_primitives.h"

namespace quorvane {

void hsaCopyMemory(void* destination, const void* source, std::uint64_t size) {
  checkHsa(hsa_memory_copy(destination, source, size), cudaErrorUnknown, "Could not copy memory");
}

void hsaFillMemory(void* address, std::uint8_t value, std::uint64_t size) {
  const auto start = reinterpret_cast<std::uint64_t>(address);
  const std::uint64_t end = start + size;
  const std::uint64_t firstWord = (start + 3) & ~std::uint64_t{3};
  const std::uint64_t lastWordEnd = end & ~std::uint64_t{3};
  // The fill works on whole aligned words; the ragged ends are copied from a
  // buffer holding the value.
  std::uint8_t pattern[4];
  std::memset(pattern, value, sizeof pattern);
  if (firstWord >= lastWordEnd) {
    for (std::uint64_t at = start; at < end; at += 4)
      hsaCopyMemory(reinterpret_cast<void*>(at), pattern, std::min<std::uint64_t>(4, end - at));
    return;
  }
  checkHsa(hsa_amd_memory_fill(reinterpret_cast<void*>(firstWord), value * 0x01010101u, (lastWordEnd - firstWord) / 4),
           cudaErrorUnknown, "Could not fill memory");
  if (firstWord > start) hsaCopyMemory(address, pattern, firstWord - start);
  if (end > lastWordEnd) hsaCopyMemory(reinterpret_cast<void*>(lastWordEnd), pattern, end - lastWordEnd);
}

std::uint64_t getAgentFreeMemory(hsa_agent_t agent) {
  std::uint64_t available = 0;
  checkHsa(hsa_agent_get_info(agent, static_cast<hsa_agent_info_t>(HSA_AMD_AGENT_INFO_MEMORY_AVAIL), &available),
           cudaErrorUnknown, "Could not get free memory size");
  return available;
}

} // namespace quorvane
