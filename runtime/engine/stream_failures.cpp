/*
 * Keeps a stream's earliest unreported failure and its followed trap sources under one byte lock;
 * take claims the failure so one report alone gets it, and markReported drops one reported
 * elsewhere.
 */
#include "engine/stream_failures.h"

#include <mutex>
#include <utility>

namespace quorvane::Graph {

void StreamFailures::record(const Failure& failure) noexcept {
  // Checked before locking: a null or already reported failure never displaces the kept one.
  if (!failure || failure->wasReported()) return;
  std::lock_guard<ByteSpinLock> guard(lock);
  // A kept failure that another stream has reported since makes room.
  if (!kept || kept->wasReported()) kept = failure;
}

Failure StreamFailures::take() noexcept {
  Failure taken;
  {
    std::lock_guard<ByteSpinLock> guard(lock);
    taken = std::move(kept);
    kept.reset();
  }
  // When the claim fails, another report already holds it and null is returned.
  return taken && taken->claimReport() ? taken : nullptr;
}

Failure StreamFailures::peek() const noexcept {
  std::lock_guard<ByteSpinLock> guard(lock);
  return kept && !kept->wasReported() ? kept : nullptr;
}

void StreamFailures::followTraps(std::span<const TrapSource> sources, const TrapSource& own) {
  std::lock_guard<ByteSpinLock> guard(lock);
  addTrapSources(traps, sources, own);
}

TrapSources StreamFailures::takeTraps() noexcept {
  std::lock_guard<ByteSpinLock> guard(lock);
  // Leaves the set empty, so each source is reported once.
  return std::exchange(traps, {});
}

void StreamFailures::appendTraps(TrapSources& sources) const {
  std::lock_guard<ByteSpinLock> guard(lock);
  addTrapSources(sources, traps);
}

void StreamFailures::markReported(const Failure& failure) noexcept {
  if (!failure) return;
  failure->markReported();
  std::lock_guard<ByteSpinLock> guard(lock);
  // Compared by pointer: a different kept failure stays for the next report.
  if (kept == failure) kept.reset();
}

} // namespace quorvane::Graph
