/*
 * Pins or borrows the pages of each copy side through the process-wide SharedPagePins and records
 * each holding. unpin, or the destructor as a fallback, then releases exactly what was taken. If
 * the source pin fails, the destination holding stays recorded for unpin.
 */
#include "engine/copy_pinning.h"

#include <exception>
#include <utility>

#include "engine/background_failure.h"

namespace quorvane {

PinnedCopySides::~PinnedCopySides() {
  try {
    unpin();
  } catch (...) {
    Graph::reportBackgroundFailure("copy");
  }
}

void PinnedCopySides::pin() {
  for (std::size_t side = 0; side < spans.size(); ++side) {
    // Empty spans and sides already held are skipped, so calling pin again never pins a side
    // twice.
    if (spans[side].size == 0 || !held[side].empty()) continue;
    const Span& span = spans[side];
    SharedPagePins& pins = SharedPagePins::process();
    held[side] = span.owner ? pins.borrow(span.address, span.size, *span.owner, device)
                            : pins.pin(span.address, span.size, device);
  }
}

void PinnedCopySides::unpin() {
  std::exception_ptr first;
  for (std::size_t side = 0; side < spans.size(); ++side) {
    if (held[side].empty()) continue;
    const SharedPagePins::Holding holding = std::move(held[side]);
    // The side is cleared before its unpin is tried, so one whose unpin throws is not tried again
    // later.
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
