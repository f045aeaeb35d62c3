/*
 * The collectives of a tile of more than 32 threads (several warps): each
 * warp folds or scans its own lanes with shuffles, then the tile's warps
 * trade their results through a slot per warp in shared memory, meeting at
 * the tile's barrier before the slots are read and again before they can
 * be written anew. Values are of at most 8 bytes, as CUDA allows for such
 * tiles. Included by cooperative_groups.h.
 */
#ifndef QUORVANE_COOPERATIVE_GROUPS_DETAILS_MULTI_WARP_H
#define QUORVANE_COOPERATIVE_GROUPS_DETAILS_MULTI_WARP_H

namespace cooperative_groups {
namespace details {

/// One slot per warp of a block of up to 1024 threads.
__device__ inline unsigned long long* warp_slots() {
  __shared__ unsigned long long slots[32];
  return slots;
}

template <unsigned Size> struct multi_warp {
  static_assert(Size > 32 && Size <= 1024 && (Size & (Size - 1)) == 0, "a tile of more than a warp");

  static __device__ unsigned first_thread() { return block_rank_of_thread() & ~(Size - 1); }
  static __device__ unsigned first_warp() { return first_thread() / 32; }
  /// The tile's warps that exist (the block may end inside the tile).
  static __device__ unsigned warps() {
    const unsigned left = block_threads() - first_thread();
    return ((left < Size ? left : Size) + 31) / 32;
  }
  static __device__ unsigned warp() { return block_rank_of_thread() / 32; }
  /// The lanes of the caller's warp that exist.
  static __device__ unsigned warp_lanes() {
    const unsigned left = block_threads() - warp() * 32;
    return left < 32 ? left : 32;
  }
  static __device__ void sync() { quorvane_device::tileSync(first_thread(), Size); }
  /// Readies the tile's barrier; its partition meets before anyone uses it.
  static __device__ void prepare() {
    if ((block_rank_of_thread() & (Size - 1)) == 0) quorvane_device::tileBarrierReset(first_thread(), Size);
  }

  template <typename T> static __device__ unsigned long long to_slot(T value) {
    static_assert(sizeof(T) <= 8, "tiles of more than 32 threads exchange values of at most 8 bytes");
    unsigned long long bits = 0;
    __builtin_memcpy(&bits, &value, sizeof(T));
    return bits;
  }
  template <typename T> static __device__ T from_slot(unsigned long long bits) {
    T value;
    __builtin_memcpy(&value, &bits, sizeof(T));
    return value;
  }

  /// The fold of the values of the warps before the caller's (`before`
  /// true) or of all the tile's warps, each warp having given `warpValue`
  /// from one lane; the same for all threads.
  template <typename T, typename Op> static __device__ T fold_warps(T warpValue, bool giver, Op op, bool before) {
    unsigned long long* slots = warp_slots();
    if (giver) slots[warp()] = to_slot(warpValue);
    sync();
    const unsigned end = before ? warp() : first_warp() + warps();
    T result = from_slot<T>(slots[first_warp()]);
    for (unsigned w = first_warp() + 1; w < end; ++w) result = op(result, from_slot<T>(slots[w]));
    sync();
    return result;
  }

  /// The fold of the caller's warp's values: butterflies in a whole warp,
  /// the lanes in order in a warp the block ends in.
  template <typename T, typename Op> static __device__ T fold_warp(T value, Op op) {
    if (warp_lanes() < 32) return quorvane_device::warp::reduce(0xFFFFFFFFu, value, op);
    for (unsigned distance = 16; distance > 0; distance /= 2)
      value = op(value, quorvane_device::warp::shuffle(0xFFFFFFFFu, value, quorvane_device::warp::butterfly,
                                                       (int)distance, 32));
    return value;
  }

  template <typename T, typename Op> static __device__ T reduce(T value, Op op) {
    return fold_warps(fold_warp(value, op), quorvane_device::laneId() == 0, op, false);
  }

  /// The inclusive scan of the caller's warp, then the fold of the warps
  /// before it in front; the exclusive form gives the tile's first thread T().
  template <typename T, typename Op> static __device__ T scan(T value, Op op, bool inclusive) {
    const unsigned lane = quorvane_device::laneId();
    for (unsigned distance = 1; distance < 32; distance *= 2) {
      const T below = quorvane_device::warp::shuffle(0xFFFFFFFFu, value, quorvane_device::warp::upward,
                                                     (int)distance, 32);
      if (lane >= distance) value = op(below, value);
    }
    T own = value;
    if (!inclusive) own = quorvane_device::warp::shuffle(0xFFFFFFFFu, value, quorvane_device::warp::upward, 1, 32);
    const T before = fold_warps(value, lane == warp_lanes() - 1, op, true);
    if (warp() == first_warp()) return inclusive || lane > 0 ? own : T();
    return inclusive || lane > 0 ? op(before, own) : before;
  }

  template <typename T> static __device__ T shfl(T value, unsigned source) {
    unsigned long long* slots = warp_slots();
    if ((block_rank_of_thread() & (Size - 1)) == (source & (Size - 1))) slots[first_warp()] = to_slot(value);
    sync();
    const T result = from_slot<T>(slots[first_warp()]);
    sync();
    return result;
  }
};

} // namespace details
} // namespace cooperative_groups

#endif /* QUORVANE_COOPERATIVE_GROUPS_DETAILS_MULTI_WARP_H */
