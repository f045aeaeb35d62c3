// Asking for a cache line that is about to be written, while another
// processor holds a copy (it read or wrote the line last).
#pragma once

#include <cstddef>

namespace quorvane {

/// Fetches `line` owned where the processor can (PREFETCHW): a plain
/// prefetch fetches a shared copy, and the store after it still waits for
/// the other copies to be invalidated. Elsewhere a plain prefetch.
inline void prefetchForWrite(const void* line) noexcept {
#if defined(__x86_64__)
  // The processor's features are read once at load, by libgcc. Written out:
  // the builtin emits the instruction only where the whole build targets it.
  if (__builtin_cpu_supports("prfchw")) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(line)));
    return;
  }
#endif
  __builtin_prefetch(line, 1);
}

/// `prefetchForWrite` for every line of the `size` bytes at `object`.
inline void prefetchObjectForWrite(const void* object, std::size_t size) noexcept {
  const auto* bytes = static_cast<const char*>(object);
  for (std::size_t offset = 0; offset < size; offset += 64)
    prefetchForWrite(bytes + offset);
}

} // namespace quorvane
