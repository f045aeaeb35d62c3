/*
 * cooperative_groups::inclusive_scan and exclusive_scan over a tile of any
 * size (plus by default; values of at most 8 bytes in tiles of more than 32
 * threads); the exclusive scan gives the first thread T().
 */
#ifndef QUORVANE_COOPERATIVE_GROUPS_SCAN_H
#define QUORVANE_COOPERATIVE_GROUPS_SCAN_H

#include "reduce.h"

#if defined(__CUDACC__) && defined(__cplusplus)

namespace cooperative_groups {

template <unsigned Size, typename ParentT, typename T, typename Op>
__device__ inline T inclusive_scan(const thread_block_tile<Size, ParentT>& group, T value, Op op) {
  if constexpr (Size > 32) {
    return details::multi_warp<Size>::scan(value, op, true);
  } else {
    for (unsigned distance = 1; distance < Size; distance *= 2) {
      const T before = group.shfl_up(value, distance);
      if (group.thread_rank() >= distance) value = op(before, value);
    }
    return value;
  }
}
template <unsigned Size, typename ParentT, typename T>
__device__ inline T inclusive_scan(const thread_block_tile<Size, ParentT>& group, T value) {
  return inclusive_scan(group, value, plus<T>());
}
template <unsigned Size, typename ParentT, typename T, typename Op>
__device__ inline T exclusive_scan(const thread_block_tile<Size, ParentT>& group, T value, Op op) {
  if constexpr (Size > 32) {
    return details::multi_warp<Size>::scan(value, op, false);
  } else {
    const T inclusive = inclusive_scan(group, value, op);
    const T before = group.shfl_up(inclusive, 1);
    return group.thread_rank() == 0 ? T() : before;
  }
}
template <unsigned Size, typename ParentT, typename T>
__device__ inline T exclusive_scan(const thread_block_tile<Size, ParentT>& group, T value) {
  return exclusive_scan(group, value, plus<T>());
}

} // namespace cooperative_groups

#endif /* __CUDACC__ && __cplusplus */

#endif /* QUORVANE_COOPERATIVE_GROUPS_SCAN_H */
