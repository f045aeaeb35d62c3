// Pageable host memory pinned in place for the duration of one copy.
#pragma once

#include <array>
#include <cstdint>

#include <quorvane/export.h>

#include "engine/shared_page_pins.h"

namespace quorvane {

class MemoryDevice;

/// Shared by a copy's pin step and its unpin step. The pin step records each
/// side it pinned; the unpin step runs even when the pin or the copy failed
/// and releases exactly those sides, so a failure pins nothing for good.
/// Pins are shared: pages another copy holds pinned stay pinned for both.
class QUORVANE_EXPORT PinnedCopySides {
public:
  struct Span {
    std::uint64_t address = 0;
    /// 0: the side is not pinned by this copy.
    std::uint64_t size = 0;
    /// Memory registered already, for this device alone: the span is its
    /// whole registration, borrowed for the copy instead of pinned.
    const MemoryDevice* owner = nullptr;
  };

  PinnedCopySides(const MemoryDevice& device, Span destination, Span source)
      : device(device), spans{destination, source} {}
  /// Unpins what a copy that never ran its unpin step still holds (its
  /// work was dropped unsubmitted); a failure can only be logged here.
  ~PinnedCopySides();
  PinnedCopySides(const PinnedCopySides&) = delete;
  PinnedCopySides& operator=(const PinnedCopySides&) = delete;

  /// Destination first, then source; throws the first failure.
  void pin();
  /// Unpins what `pin` pinned, destination first; tries every side and then
  /// throws the first failure.
  void unpin();

private:
  const MemoryDevice& device;
  std::array<Span, 2> spans;
  std::array<SharedPagePins::Holding, 2> held;
};

} // namespace quorvane
