// The clock profile records carry, and the cheap counter that recording
// threads read in its place.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// The profile clock: HSA system timestamps turned into nanoseconds.
struct ProfileClock {
  /// Ticks per second.
  std::uint64_t frequency;
  /// Current tick count; throws on failure.
  std::uint64_t (*readTicks)();
  /// A counter that costs less to read than the clock and runs at a steady
  /// rate against it (the processor's invariant time-stamp counter), or
  /// null. With one, the threads that record calls read it, and the writer
  /// maps its readings onto the clock (CounterToClock).
  std::uint64_t (*readCounter)() = nullptr;
};

/// The system timestamp at the host agent's timestamp frequency (read from
/// the library context, without initializing it), with the time-stamp
/// counter where the processor keeps it at a constant rate.
QUORVANE_EXPORT ProfileClock hsaProfileClock();

/// Maps readings of a clock's counter onto the clock's ticks through pairs
/// of readings of both, taken on one thread (the profile writer's): linear
/// between the last two pairs, and before them along the slope from the
/// first pair to the second-to-last, so the map is continuous and exact at
/// every pair. Between pairs a reading is off by no more than the time one
/// pair takes to read, as long as counter and clock keep a steady rate;
/// taking a pair every millisecond or so also follows a clock that is slewed.
class QUORVANE_EXPORT CounterToClock {
public:
  /// Takes the first two pairs, about 100 microseconds of the clock apart
  /// (fewer when the clock stands still, as a test's may). `clock` must have
  /// a counter. Throws when the clock cannot be read.
  explicit CounterToClock(const ProfileClock& clock);

  /// Takes a new pair; it replaces the older of the last two once it is at
  /// least a millisecond of the clock after the newer. A clock that cannot
  /// be read leaves the pairs as they were.
  void update() noexcept;
  /// The clock's ticks at a counter reading.
  std::uint64_t ticksAt(std::uint64_t counter) const noexcept;
  /// The counter's count over `ticks` of the clock, as the first two pairs
  /// measured it; at least 1.
  std::uint64_t counterSpan(std::uint64_t ticks) const noexcept;

private:
  struct Pair {
    std::uint64_t counter;
    std::uint64_t ticks;
  };
  /// The tightest of a few brackets of one clock reading by two counter
  /// readings, the counter taken at the bracket's middle.
  Pair read() const;
  static std::uint64_t along(const Pair& from, const Pair& to, const Pair& at, std::uint64_t counter) noexcept;

  ProfileClock clock;
  Pair first;
  /// The older and newer of the last two pairs.
  Pair previous;
  Pair latest;
  std::uint64_t startSpanCounter;
  std::uint64_t startSpanTicks;
};

} // namespace quorvane
