// The driver entry-point table behind cuGetProcAddress and
// cudaGetDriverEntryPoint: driver function names looked up by the 32-bit djb2
// hash of the name, a minimum CUDA version per name and the per-thread
// default-stream flag.
#pragma once

#include <cstdint>
#include <string_view>

#include <quorvane/export.h>

namespace veldo::cuda {

/// Query results, as both APIs publish them.
enum DriverEntryPointStatus : std::uint32_t {
  driverEntryPointFound = 0,
  driverEntryPointNotFound = 1,
  driverEntryPointVersionTooOld = 2,
};

/// The only flag bit the lookup reads: pick the per-thread default-stream
/// form of the entry point.
inline constexpr std::uint64_t perThreadDefaultStreamFlag = 2;

/// djb2 over the bytes of `name`, read as unsigned, modulo 2^32.
constexpr std::uint32_t djb2(std::string_view name) {
  std::uint32_t hash = 5381;
  for (char c : name) hash = hash * 33 + static_cast<unsigned char>(c);
  return hash;
}

/// Finds the entry point of `symbol` for a caller built against `version`
/// (1000 × major + 10 × minor). Writes the status when `status` is not null
/// and the entry point through `pfn` only when it is found; returns 0.
/// `symbol` and `pfn` must not be null: the entry points check them.
QUORVANE_EXPORT int lookupDriverEntryPoint(const char* symbol, void** pfn, std::uint32_t version, std::uint64_t flags,
                                           std::uint32_t* status);

} // namespace veldo::cuda
