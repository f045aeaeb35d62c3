// Pinned page spans whose deregistration the kernel driver refused.
#pragma once

#include <cstdint>
#include <mutex>

#include <llvm/ADT/SmallVector.h>

namespace quorvane {

/// A span whose deregistration failed stays registered with the driver,
/// which then refuses every later registration of its pages: without
/// another try, a failed unpin would fail every later pin of those pages
/// instead of being reported once. Such spans wait here, and each pin first
/// tries their deregistration again.
///
/// The mutex is a leaf lock: nothing but the HSAKMT deregistration is called
/// while it is held.
class UnreleasedPins {
public:
  /// The process's spans.
  static UnreleasedPins& process();

  /// Keeps the span starting at `start` (page-aligned) for another try.
  void keep(std::uint64_t start);
  /// Deregisters every span kept; those the driver takes, or no longer
  /// knows, are forgotten, the others wait for the next try.
  void retry() noexcept;

private:
  std::mutex mutex;
  llvm::SmallVector<std::uint64_t, 2> starts;
};

} // namespace quorvane
