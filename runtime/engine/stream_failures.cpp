#include "engine/stream_failures.h"

#include <mutex>
#include <utility>

namespace quorvane::Graph {

void StreamFailures::record(const Failure& failure) noexcept {
  if (!failure) return;
  std::lock_guard<ByteSpinLock> guard(lock);
  if (!kept && failure != reported) kept = failure;
}

Failure StreamFailures::take() noexcept {
  std::lock_guard<ByteSpinLock> guard(lock);
  if (!kept) return nullptr;
  reported = kept;
  return std::move(kept);
}

Failure StreamFailures::peek() const noexcept {
  std::lock_guard<ByteSpinLock> guard(lock);
  return kept;
}

void StreamFailures::markReported(const Failure& failure) noexcept {
  if (!failure) return;
  std::lock_guard<ByteSpinLock> guard(lock);
  if (kept == failure) kept.reset();
  reported = failure;
}

} // namespace quorvane::Graph
