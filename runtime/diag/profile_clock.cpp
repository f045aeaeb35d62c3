/*
 * Reads HSA system timestamps as the profile clock and, where the processor keeps its time-stamp
 * counter at a constant rate, maps that cheaper counter onto the clock. hsaProfileClock bundles
 * the tick reader with the counter reader, or with null when no such counter exists.
 * CounterToClock reads (counter, ticks) pairs by bracketing one clock read between two counter
 * reads, then keeps the first pair and the last two and interpolates linearly between them.
 * counterSpan converts a span of clock ticks into counter counts, using the rate measured at
 * construction.
 */
#include "diag/profile_clock.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "foundation/library_context_access.h"
#include "foundation/platform_status.h"
#include "hsa/hsa.h"

namespace quorvane {
namespace {

std::uint64_t readHsaTicks() {
  std::uint64_t ticks = 0;
  checkHsa(hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP, &ticks), cudaErrorUnknown, "Could not get system timestamp.");
  return ticks;
}

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t readTimeStampCounter() { return __rdtsc(); }

/// Whether the time-stamp counter runs at a constant rate whatever the
/// processor's power state (CPUID 0x80000007, EDX bit 8).
bool hasInvariantTimeStampCounter() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8)) != 0;
}
#endif

// The CPUID check runs once, through the function-local static. Off x86, or without an invariant
// counter, the result is null, and readers use the clock itself.
std::uint64_t (*cheapCounter())() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool invariant = hasInvariantTimeStampCounter();
  if (invariant) return readTimeStampCounter;
#endif
  return nullptr;
}

/// Tries per pair: the tightest bracket wins.
constexpr int bracketTries = 3;

} // namespace

ProfileClock hsaProfileClock() {
  return ProfileClock{libraryContext()->hostTimestampFrequency, readHsaTicks, cheapCounter()};
}

CounterToClock::CounterToClock(const ProfileClock& clock) : clock(clock) {
  first = read();
  // The first slope spans about 100 us; a clock that stands still ends the
  // wait after a bounded number of readings.
  const std::uint64_t span = std::max<std::uint64_t>(clock.frequency / 10000, 1);
  latest = read();
  // With a 100 MHz clock the span is 10000 ticks. The unsigned difference also ends the loop if
  // the clock steps backwards, since it wraps to a huge value.
  for (int tries = 0; latest.ticks - first.ticks < span && tries < 100000; ++tries)
    latest = read();
  // Setting previous equal to first makes ticksAt use the first-to-latest slope for every reading
  // until update moves previous.
  previous = first;
  // These startup spans stay fixed for the object's life; only counterSpan uses them.
  startSpanCounter = latest.counter - first.counter;
  startSpanTicks = latest.ticks - first.ticks;
}

// The narrowest bracket is the one least disturbed between its reads. Taking its middle assumes
// the clock was read halfway through: with before 1000 and after 1060, the pair gets counter 1030.
CounterToClock::Pair CounterToClock::read() const {
  Pair best{};
  std::uint64_t narrowest = UINT64_MAX;
  for (int i = 0; i < bracketTries; ++i) {
    const std::uint64_t before = clock.readCounter();
    const std::uint64_t ticks = clock.readTicks();
    const std::uint64_t after = clock.readCounter();
    if (after - before < narrowest) {
      narrowest = after - before;
      best = {before + (after - before) / 2, ticks};
    }
  }
  return best;
}

void CounterToClock::update() noexcept {
  try {
    const Pair next = read();
    // About one millisecond of clock. A pair that is closer than this, or whose ticks did not
    // advance, is discarded rather than stored, so the slope always spans at least this much.
    const std::uint64_t minimumSpan = std::max<std::uint64_t>(clock.frequency / 1000, 1);
    if (next.ticks > latest.ticks && next.ticks - latest.ticks >= minimumSpan) {
      previous = latest;
      latest = next;
    }
  } catch (...) {
    // The pairs taken so far still map every reading.
  }
}

// Extends from `at` along the slope of from→to, in 128 bits so that negative offsets and large
// products fit. For example, with from (0,0), to (200,100), at (200,100) and counter 300, the
// offset is 100 and the result is 100 + 100·100/200 = 150. Results are clamped to the uint64
// range.
std::uint64_t CounterToClock::along(const Pair& from, const Pair& to, const Pair& at, std::uint64_t counter) noexcept {
  const auto counterSpan = static_cast<__int128>(to.counter) - static_cast<__int128>(from.counter);
  if (counterSpan == 0) return at.ticks;
  const __int128 ticksSpan = static_cast<__int128>(to.ticks) - static_cast<__int128>(from.ticks);
  const __int128 offset = static_cast<__int128>(counter) - static_cast<__int128>(at.counter);
  const __int128 ticks = static_cast<__int128>(at.ticks) + offset * ticksSpan / counterSpan;
  return ticks < 0 ? 0 : ticks > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(ticks);
}

std::uint64_t CounterToClock::ticksAt(std::uint64_t counter) const noexcept {
  // Both segments are anchored at previous, so they meet there. Readings older than previous use
  // the older slope from first to previous.
  if (counter >= previous.counter || previous.counter == first.counter) return along(previous, latest, previous, counter);
  return along(first, previous, previous, counter);
}

std::uint64_t CounterToClock::counterSpan(std::uint64_t ticks) const noexcept {
  // When the startup spans are unusable, the counter is treated as running at the clock's rate.
  if (startSpanTicks == 0 || startSpanCounter == 0) return std::max<std::uint64_t>(ticks, 1);
  // For example, with a startup span of 300000 counts over 100000 ticks, 1000 ticks maps to 3000
  // counts.
  const auto span = static_cast<unsigned __int128>(ticks) * startSpanCounter / startSpanTicks;
  return span == 0 ? 1 : span > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(span);
}

} // namespace quorvane
