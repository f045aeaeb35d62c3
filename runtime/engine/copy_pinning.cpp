#include "engine/copy_pinning.h"

#include <exception>

#include "memory/memory_flags.h"
#include "memory/memory_primitives.h"

namespace quorvane {

void PinnedCopySides::pin() {
  const HostMemoryFlags flags{HostCoherence::CoarseGrained};
  for (std::size_t side = 0; side < spans.size(); ++side) {
    if (spans[side].size == 0 || pinned[side]) continue;
    pinHostMemory(spans[side].address, spans[side].size, device, flags);
    pinned[side] = true;
  }
}

void PinnedCopySides::unpin() {
  std::exception_ptr first;
  for (std::size_t side = 0; side < spans.size(); ++side) {
    if (!pinned[side]) continue;
    pinned[side] = false;
    try {
      unpinHostMemory(spans[side].address);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

} // namespace quorvane
