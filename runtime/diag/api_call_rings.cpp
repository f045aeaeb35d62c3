/*
 * Hands each thread its ring within one ApiCallRings set, and caches one (serial, ring) pair per
 * thread so the usual lookup is a single comparison. Serials start at 1, so a fresh thread cache
 * holding 0 never matches. On a miss, the mutex is taken and the thread's ring is found by thread
 * id, or appended if it has none.
 */
#include "diag/api_call_rings.h"

namespace quorvane {
namespace {

std::atomic<std::uint64_t> nextSerial{1};

struct CachedRing {
  std::uint64_t serial = 0;
  ApiCallRing* ring = nullptr;
};
// One pair per thread: a thread switching between sets re-registers each time and finds its
// existing ring again by id.
constinit thread_local CachedRing cachedRing;

} // namespace

ApiCallRings::ApiCallRings(std::uint64_t requestInterval)
    : serial(nextSerial.fetch_add(1, std::memory_order_relaxed)), requestInterval(requestInterval) {}

ApiCallRing& ApiCallRings::forThisThread() {
  if (cachedRing.serial == serial) [[likely]]
    return *cachedRing.ring;
  return registerThisThread();
}

ApiCallRing* ApiCallRings::findForThisThread() const noexcept {
  return cachedRing.serial == serial ? cachedRing.ring : nullptr;
}

ApiCallRing& ApiCallRings::registerThisThread() {
  std::thread::id self = std::this_thread::get_id();
  ApiCallRing* found = nullptr;
  {
    std::lock_guard lock(mutex);
    for (auto& ring : rings)
      if (ring->owner == self) found = ring.get();
    if (!found) found = rings.emplace_back(std::make_unique<ApiCallRing>(self, requestInterval)).get();
  }
  cachedRing = {serial, found};
  return *found;
}

} // namespace quorvane
