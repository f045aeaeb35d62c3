#include "engine/copy_pinning.h"

#include <exception>
#include <utility>

namespace quorvane {

void PinnedCopySides::pin() {
  for (std::size_t side = 0; side < spans.size(); ++side) {
    if (spans[side].size == 0 || !held[side].empty()) continue;
    held[side] = SharedPagePins::process().pin(spans[side].address, spans[side].size, device);
  }
}

void PinnedCopySides::unpin() {
  std::exception_ptr first;
  for (std::size_t side = 0; side < spans.size(); ++side) {
    if (held[side].empty()) continue;
    const SharedPagePins::Holding holding = std::move(held[side]);
    held[side].clear();
    try {
      SharedPagePins::process().unpin(holding);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

} // namespace quorvane
