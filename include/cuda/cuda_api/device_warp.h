/*
 * CUDA's warp-level primitives with its 32-thread warp on every device:
 * shuffles, votes, reductions, matches and the warp barrier, over the
 * target's lane operations. A lane of `mask` that does not take part (has
 * exited, or does not exist in a partial warp) neither votes nor gives a
 * value: a shuffle from it returns the caller's own value.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_WARP_H
#define QUORVANE_CUDA_BITS_DEVICE_WARP_H

namespace quorvane_device {
namespace warp {

// Each mode turns its operand into a source lane in sourceLane: index names a lane of the segment,
// upward and downward subtract or add a distance, and butterfly XORs the caller's lane with a
// mask.
enum ShuffleMode { index, upward, downward, butterfly };

/// The lane a shuffle reads, among `width` lanes (a power of two up to 32)
/// that form the caller's segment of the warp; the caller's own lane where
/// the source falls outside the segment (beyond its end, for butterflies).
__device__ inline unsigned sourceLane(ShuffleMode mode, unsigned lane, int operand, int width) {
  // A width below 1 or above 32 is treated as 32, the whole warp; any other width is used as
  // given, so the mask arithmetic below relies on it being a power of two.
  const unsigned size = (width >= 1 && width <= 32) ? (unsigned)width : 32u;
  // first rounds the lane down to the start of its segment and last is the segment's end: lane 13
  // with width 8 gives first 8 and last 15.
  const unsigned first = lane & ~(size - 1), last = first + size - 1;
  int source = (int)lane;
  switch (mode) {
  // The operand wraps within the segment: lane 13, width 8 and operand 10 read lane 8 + (10 & 7) =
  // 10, so an index shuffle never leaves the segment.
  case index: source = (int)(first + ((unsigned)operand & (size - 1))); break;
  // Lane 13 with delta 3 reads lane 10; lane 9 with delta 3 gives 6, below first 8, so it keeps
  // its own value.
  case upward: source = (int)lane - operand; break;
  // Lane 13 with delta 3 gives 16, past last 15, so it falls back to lane 13.
  case downward: source = (int)lane + operand; break;
  // The & 31 keeps the result a warp lane; with width 4, lane 3 XOR 4 is 7, beyond last 3, so lane
  // 3 reads itself.
  case butterfly: source = (int)((lane ^ (unsigned)operand) & 31u); break;
  }
  // Only one bound is checked per mode: an upward move can only fall below first, and downward,
  // index and butterfly results are compared against last alone.
  if (mode == upward ? source < (int)first : source > (int)last) return lane;
  return (unsigned)source;
}

/// Moves a value of any size: CUDA's tile and coalesced-group shuffles take
/// any trivially copyable type (the `__shfl*_sync` overloads only the
/// built-in ones); a value of more than 8 bytes goes in 4-byte pieces.
template <typename T> __device__ inline T shuffle(unsigned mask, T value, ShuffleMode mode, int operand, int width) {
  // Every mode is reduced to a read from one absolute lane, so the target layer needs only indexed
  // 32-bit and 64-bit warp shuffles.
  const unsigned source = sourceLane(mode, laneId(), operand, width);
  if constexpr (sizeof(T) <= 4) {
    unsigned bits = 0;
    // bits starts at zero so a type narrower than 4 bytes travels with zero upper bytes; memcpy
    // moves the representation without breaking aliasing rules.
    __builtin_memcpy(&bits, &value, sizeof(T));
    bits = warpShuffle32(mask, bits, source);
    __builtin_memcpy(&value, &bits, sizeof(T));
  } else if constexpr (sizeof(T) <= 8) {
    unsigned long long bits = 0;
    __builtin_memcpy(&bits, &value, sizeof(T));
    bits = warpShuffle64(mask, bits, source);
    __builtin_memcpy(&value, &bits, sizeof(T));
  } else {
    // The piece count rounds up, so a 10-byte value takes 3 pieces with 2 zero bytes at the end;
    // every piece is read from the same source lane, so the whole result comes from one lane.
    unsigned pieces[(sizeof(T) + 3) / 4] = {};
    __builtin_memcpy(pieces, &value, sizeof(T));
    for (unsigned& piece : pieces) piece = warpShuffle32(mask, piece, source);
    __builtin_memcpy(&value, pieces, sizeof(T));
  }
  return value;
}

// Zero-extends the raw bytes of a value of at most 8 bytes; reduce, matchAny and matchAll gather
// these bits and matching compares them bitwise, so for float and double +0.0 and -0.0 differ and
// two NaNs match only with identical bits.
template <typename T> __device__ inline unsigned long long bitsOf(T value) {
  unsigned long long bits = 0;
  __builtin_memcpy(&bits, &value, sizeof(T));
  return bits;
}

/// Folds the values of the lanes taking part with `combine`.
template <typename T, typename Combine> __device__ inline T reduce(unsigned mask, T value, Combine combine) {
  unsigned long long values[32];
  // warpGather returns a bitmask of the lanes taking part; only the entries of values at those
  // lanes are read.
  const unsigned participants = warpGather(mask, bitsOf(value), values);
  // The first participant's value seeds the result, so no identity element is needed per
  // operation; if no lane takes part the caller's own value is returned.
  bool first = true;
  T result = value;
  // Lanes are folded in ascending order, so every participant applies combine to the same sequence
  // and gets the same result.
  for (unsigned lane = 0; lane < 32; ++lane) {
    if (!(participants >> lane & 1u)) continue;
    T other;
    __builtin_memcpy(&other, &values[lane], sizeof(T));
    result = first ? other : combine(result, other);
    first = false;
  }
  return result;
}

// With lanes 0, 1 and 3 taking part and holding 5, 7 and 5, lanes 0 and 3 each get 0b1001 and lane
// 1 gets 0b0010; a lane's own bit is set whenever it takes part.
template <typename T> __device__ inline unsigned matchAny(unsigned mask, T value) {
  unsigned long long values[32];
  const unsigned long long bits = bitsOf(value);
  const unsigned participants = warpGather(mask, bits, values);
  unsigned same = 0;
  for (unsigned lane = 0; lane < 32; ++lane)
    if ((participants >> lane & 1u) && values[lane] == bits) same |= 1u << lane;
  return same;
}

// Stops at the first participant whose bits differ, writing 0 through predicate and returning 0;
// when all agree it writes 1 and returns the whole participant mask.
template <typename T> __device__ inline unsigned matchAll(unsigned mask, T value, int* predicate) {
  unsigned long long values[32];
  const unsigned long long bits = bitsOf(value);
  const unsigned participants = warpGather(mask, bits, values);
  for (unsigned lane = 0; lane < 32; ++lane)
    if ((participants >> lane & 1u) && values[lane] != bits) {
      *predicate = 0;
      return 0;
    }
  *predicate = 1;
  return participants;
}

} // namespace warp
} // namespace quorvane_device

// Each wrapper is static and force-inlined, so every translation unit that includes this header
// gets its own internal copy.
#define QUORVANE_WARP static __device__ __inline__ __attribute__((always_inline))

QUORVANE_WARP unsigned __activemask() { return quorvane_device::activeMask(); }
// The default mask names all 32 lanes.
QUORVANE_WARP void __syncwarp(unsigned mask = 0xFFFFFFFFu) { quorvane_device::warpSync(mask); }
// warpVote returns the lanes whose predicate is true and writes the participating lanes through
// its last argument; the ballot returns the votes alone.
QUORVANE_WARP unsigned __ballot_sync(unsigned mask, int predicate) {
  unsigned participants;
  return quorvane_device::warpVote(mask, predicate != 0, &participants);
}
QUORVANE_WARP int __any_sync(unsigned mask, int predicate) {
  unsigned participants;
  return quorvane_device::warpVote(mask, predicate != 0, &participants) != 0;
}
QUORVANE_WARP int __all_sync(unsigned mask, int predicate) {
  unsigned participants;
  // Lanes that do not take part do not count against the result: participants 0x0F and votes 0x0F
  // give 1 even when mask is 0xFF.
  return quorvane_device::warpVote(mask, predicate != 0, &participants) == participants;
}
QUORVANE_WARP int __uni_sync(unsigned mask, int predicate) {
  unsigned participants;
  const unsigned votes = quorvane_device::warpVote(mask, predicate != 0, &participants);
  // True when the participants agree either way; with no participants votes is 0 and the result is
  // 1.
  return votes == 0 || votes == participants;
}

// Defines the four shuffle forms for one type; the unsigned delta of the up and down forms is cast
// to int before sourceLane adds or subtracts it.
#define QUORVANE_SHUFFLES(T)                                                                                        \
  QUORVANE_WARP T __shfl_sync(unsigned mask, T value, int source, int width = 32) {                                 \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::index, source, width);                \
  }                                                                                                                 \
  QUORVANE_WARP T __shfl_up_sync(unsigned mask, T value, unsigned delta, int width = 32) {                          \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::upward, (int)delta, width);           \
  }                                                                                                                 \
  QUORVANE_WARP T __shfl_down_sync(unsigned mask, T value, unsigned delta, int width = 32) {                        \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::downward, (int)delta, width);         \
  }                                                                                                                 \
  QUORVANE_WARP T __shfl_xor_sync(unsigned mask, T value, int laneMask, int width = 32) {                           \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::butterfly, laneMask, width);          \
  }
// Only these eight types get shuffle and match overloads; of the reductions below, the int add
// sums as unsigned, so 0x7FFFFFFF + 1 wraps modulo 2^32 instead of overflowing a signed int.
QUORVANE_SHUFFLES(int)
QUORVANE_SHUFFLES(unsigned int)
QUORVANE_SHUFFLES(long)
QUORVANE_SHUFFLES(unsigned long)
QUORVANE_SHUFFLES(long long)
QUORVANE_SHUFFLES(unsigned long long)
QUORVANE_SHUFFLES(float)
QUORVANE_SHUFFLES(double)
#undef QUORVANE_SHUFFLES

#define QUORVANE_WARP_REDUCE(name, T, expression)                                                                   \
  QUORVANE_WARP T __reduce_##name##_sync(unsigned mask, T value) {                                                  \
    return quorvane_device::warp::reduce(mask, value, [](T a, T b) { return expression; });                        \
  }
QUORVANE_WARP_REDUCE(add, unsigned, a + b)
QUORVANE_WARP_REDUCE(add, int, (int)((unsigned)a + (unsigned)b))
QUORVANE_WARP_REDUCE(min, unsigned, a < b ? a : b)
QUORVANE_WARP_REDUCE(min, int, a < b ? a : b)
QUORVANE_WARP_REDUCE(max, unsigned, a > b ? a : b)
QUORVANE_WARP_REDUCE(max, int, a > b ? a : b)
QUORVANE_WARP_REDUCE(and, unsigned, a & b)
QUORVANE_WARP_REDUCE(or, unsigned, a | b)
QUORVANE_WARP_REDUCE(xor, unsigned, a ^ b)
#undef QUORVANE_WARP_REDUCE

#define QUORVANE_MATCHES(T)                                                                                         \
  QUORVANE_WARP unsigned __match_any_sync(unsigned mask, T value) {                                                 \
    return quorvane_device::warp::matchAny(mask, value);                                                            \
  }                                                                                                                 \
  QUORVANE_WARP unsigned __match_all_sync(unsigned mask, T value, int* predicate) {                                 \
    return quorvane_device::warp::matchAll(mask, value, predicate);                                                 \
  }
QUORVANE_MATCHES(int)
QUORVANE_MATCHES(unsigned int)
QUORVANE_MATCHES(long)
QUORVANE_MATCHES(unsigned long)
QUORVANE_MATCHES(long long)
QUORVANE_MATCHES(unsigned long long)
QUORVANE_MATCHES(float)
QUORVANE_MATCHES(double)
#undef QUORVANE_MATCHES

#undef QUORVANE_WARP

#endif /* QUORVANE_CUDA_BITS_DEVICE_WARP_H */
