// Pageable pages pinned in place for copies, shared between the copies that
// pin them at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

namespace quorvane {

class MemoryDevice;

/// The driver registers a page once: a second registration of a page that is
/// already registered is refused. Copies on different streams may pin the
/// same pages at once, so every pin goes through one table of registrations,
/// each a page span with a count of its users. A pin references the
/// registrations that already cover part of its pages and registers only the
/// gaps between them; the driver deregisters a span when its last user
/// unpins it.
///
/// The mutex is held across the driver calls, so a second pin of the same
/// pages waits until the first one's registration is complete (or has
/// failed) instead of using pages that are not pinned yet. Nothing but the
/// pin primitives is called while it is held: HSAKMT, and the list of spans
/// whose unpin failed (UnreleasedPins), whose lock comes after this one.
class QUORVANE_EXPORT SharedPagePins {
public:
  /// The registrations one pin references, by start address.
  using Holding = llvm::SmallVector<std::uint64_t, 2>;

  /// The process's table.
  static SharedPagePins& process();

  /// Pins the page span of [address, address + size) for `device`. Throws
  /// the driver's failure; a failed pin holds nothing and leaves nothing
  /// registered that it registered.
  Holding pin(std::uint64_t address, std::uint64_t size, const MemoryDevice& device);
  /// Makes the registration [start, start + size), which its owner (the
  /// application's pinned or host memory, mapped for `owner` alone) keeps,
  /// reachable from `device` too: such pages cannot be registered again.
  /// Mapped back to the owner alone when its last user lets go.
  Holding borrow(std::uint64_t start, std::uint64_t size, const MemoryDevice& owner, const MemoryDevice& device);
  /// Releases what `pin` or `borrow` returned; deregisters each span whose
  /// last user this was (a borrowed one goes back to its owner). Releases
  /// everything, then throws the first failure.
  void unpin(const Holding& holding);

  /// Registrations in the table (tests).
  std::size_t registrationCount();

private:
  struct Registration {
    std::uint64_t end = 0;
    std::uint32_t users = 0;
    /// The GPU nodes the span is mapped to; a borrowed span's owner first.
    llvm::SmallVector<std::uint32_t, 2> nodes;
    /// Registered by its owner, not by this table.
    bool borrowed = false;
  };

  /// Makes `registration` reachable from `node`.
  void mapTo(std::uint64_t start, Registration& registration, std::uint32_t node);
  /// Drops one user; at the last, deregisters the span, or maps a borrowed
  /// one back to its owner alone. Mutex held.
  void release(std::uint64_t start);

  std::mutex mutex;
  std::map<std::uint64_t, Registration> registrations;
};

} // namespace quorvane
