/*
 * cooperative_groups::reduce over a tile (of any size; values of at most 8
 * bytes in tiles of more than 32 threads) or a coalesced group, with the
 * operators plus, less (the least value), greater (the greatest), bit_and,
 * bit_or and bit_xor. Every thread of the group gets the result.
 */
#ifndef QUORVANE_COOPERATIVE_GROUPS_REDUCE_H
#define QUORVANE_COOPERATIVE_GROUPS_REDUCE_H

#include "../cooperative_groups.h"

#if defined(__CUDACC__) && defined(__cplusplus)

namespace cooperative_groups {

template <typename T> struct plus {
  __device__ T operator()(const T& a, const T& b) const { return a + b; }
};
template <typename T> struct less {
  __device__ T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};
template <typename T> struct greater {
  __device__ T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};
template <typename T> struct bit_and {
  __device__ T operator()(const T& a, const T& b) const { return a & b; }
};
template <typename T> struct bit_or {
  __device__ T operator()(const T& a, const T& b) const { return a | b; }
};
template <typename T> struct bit_xor {
  __device__ T operator()(const T& a, const T& b) const { return a ^ b; }
};

/// Butterfly steps: after step k each thread holds the fold of its 2^k
/// neighbours, after the last of the whole tile. A tile of more than 32
/// threads folds each warp so, then the warps' results in order.
template <unsigned Size, typename ParentT, typename T, typename Op>
__device__ inline T reduce(const thread_block_tile<Size, ParentT>& group, T value, Op op) {
  if constexpr (Size > 32) {
    return details::multi_warp<Size>::reduce(value, op);
  } else {
    for (unsigned distance = Size / 2; distance > 0; distance /= 2) value = op(value, group.shfl_xor(value, distance));
    return value;
  }
}

/// Ranks fold in order, then the first rank gives the result to all.
template <typename T, typename Op> __device__ inline T reduce(const coalesced_group& group, T value, Op op) {
  T result = group.shfl(value, 0);
  for (unsigned rank = 1; rank < group.size(); ++rank) result = op(result, group.shfl(value, (int)rank));
  return result;
}

} // namespace cooperative_groups

#endif /* __CUDACC__ && __cplusplus */

#endif /* QUORVANE_COOPERATIVE_GROUPS_REDUCE_H */
