/*
 * Cooperative groups: the thread block, its tiles (a tile of up to 32
 * threads lies in one warp; larger ones, up to 1024, span whole warps), the
 * coalesced threads of a warp and the grid of a cooperative launch, with
 * their synchronization, ranks and the collective operations of tiles
 * (shuffles, votes, matches). Device code of a CUDA compile only.
 */
#ifndef QUORVANE_COOPERATIVE_GROUPS_H
#define QUORVANE_COOPERATIVE_GROUPS_H

#if defined(__CUDACC__) && defined(__cplusplus)

#include "cuda_runtime.h"

namespace cooperative_groups {

namespace details {

enum group_kind : unsigned { block_kind, tile_kind, coalesced_kind, grid_kind };

__device__ inline unsigned block_rank_of_thread() {
  const uint3 t = threadIdx;
  const dim3 b = blockDim;
  return t.x + b.x * (t.y + b.y * t.z);
}
__device__ inline unsigned block_threads() {
  const dim3 b = blockDim;
  return b.x * b.y * b.z;
}
/// The lanes of the caller's warp that hold its tile of `size` threads.
__device__ inline unsigned tile_mask(unsigned size) {
  if (size >= 32) return 0xFFFFFFFFu;
  return ((1u << size) - 1u) << (quorvane_device::laneId() & ~(size - 1u));
}
/// The lane holding rank `rank` among the set bits of `mask`, or 32.
__device__ inline unsigned lane_of_rank(unsigned mask, unsigned rank) {
  for (unsigned lane = 0; lane < 32; ++lane)
    if (mask >> lane & 1u) {
      if (rank == 0) return lane;
      --rank;
    }
  return 32;
}
/// The bits of `bits` that lie in `mask`, packed from bit 0 in lane order.
__device__ inline unsigned compact(unsigned bits, unsigned mask) {
  unsigned result = 0, next = 0;
  for (unsigned lane = 0; lane < 32; ++lane)
    if (mask >> lane & 1u) result |= (bits >> lane & 1u) << next++;
  return result;
}
__device__ inline void unsupported_tile_size() { __builtin_trap(); }

} // namespace details
} // namespace cooperative_groups

#include "cooperative_groups/details/multi_warp.h"

namespace cooperative_groups {

class coalesced_group;

/// Any group, as functions taking a group by reference see it.
class thread_group {
 public:
  __device__ void sync() const {
    if (kind_ == details::grid_kind) quorvane_device::gridSync();
    else if (kind_ == details::block_kind) __syncthreads();
    else if (size_ > 32) quorvane_device::tileSync(details::block_rank_of_thread() - (unsigned)rank_, (unsigned)size_);
    else __syncwarp(mask_);
  }
  __device__ unsigned long long num_threads() const { return size_; }
  __device__ unsigned long long size() const { return size_; }
  __device__ unsigned long long thread_rank() const { return rank_; }
  __device__ bool is_valid() const { return kind_ != details::grid_kind || quorvane_device::gridSyncAvailable(); }
  __device__ unsigned get_type() const { return kind_; }

 protected:
  __device__ thread_group(details::group_kind kind, unsigned long long size, unsigned long long rank, unsigned mask)
      : kind_(kind), mask_(mask), size_(size), rank_(rank) {}
  details::group_kind kind_;
  unsigned mask_;  // the warp lanes of tiles and coalesced groups
  unsigned long long size_;
  unsigned long long rank_;
};

class thread_block : public thread_group {
 public:
  __device__ thread_block()
      : thread_group(details::block_kind, details::block_threads(), details::block_rank_of_thread(), 0xFFFFFFFFu) {}
  __device__ void sync() const { __syncthreads(); }
  __device__ unsigned num_threads() const { return details::block_threads(); }
  __device__ unsigned size() const { return details::block_threads(); }
  __device__ unsigned thread_rank() const { return details::block_rank_of_thread(); }
  __device__ dim3 group_index() const { return dim3(uint3(blockIdx)); }
  __device__ dim3 thread_index() const { return dim3(uint3(threadIdx)); }
  __device__ dim3 group_dim() const { return blockDim; }
  __device__ dim3 dim_threads() const { return blockDim; }
};

__device__ inline thread_block this_thread_block() { return thread_block(); }

/// What a block keeps for its tiles of more than 32 threads, in CUDA's
/// interface. Those tiles keep their barriers and exchange slots in shared
/// memory of their own, so this holds nothing they use.
template <unsigned MaxBlockSize = 1024> struct block_tile_memory {
  static_assert(MaxBlockSize >= 1 && MaxBlockSize <= 1024, "block_tile_memory: a block has up to 1024 threads");
  unsigned char unused;
};
template <unsigned MaxBlockSize> __device__ inline thread_block this_thread_block(block_tile_memory<MaxBlockSize>&) {
  return thread_block();
}

class grid_group : public thread_group {
 public:
  __device__ grid_group() : thread_group(details::grid_kind, 0, 0, 0xFFFFFFFFu) {
    size_ = num_threads();
    rank_ = thread_rank();
  }
  __device__ bool is_valid() const { return quorvane_device::gridSyncAvailable(); }
  __device__ void sync() const { quorvane_device::gridSync(); }
  __device__ unsigned long long num_blocks() const {
    const dim3 g = gridDim;
    return (unsigned long long)g.x * g.y * g.z;
  }
  __device__ unsigned long long block_rank() const {
    const uint3 b = blockIdx;
    const dim3 g = gridDim;
    return b.x + (unsigned long long)g.x * (b.y + (unsigned long long)g.y * b.z);
  }
  __device__ unsigned long long num_threads() const { return num_blocks() * details::block_threads(); }
  __device__ unsigned long long size() const { return num_threads(); }
  __device__ unsigned long long thread_rank() const {
    return block_rank() * details::block_threads() + details::block_rank_of_thread();
  }
  __device__ dim3 group_dim() const { return blockDim; }
  __device__ dim3 dim_blocks() const { return gridDim; }
  __device__ dim3 block_index() const { return dim3(uint3(blockIdx)); }
};

__device__ inline grid_group this_grid() { return grid_group(); }

namespace details {

/// A tile's operations: a tile of up to 32 threads works among its lanes of
/// a warp, ranked in lane order; a larger one spans whole warps and has the
/// collectives CUDA gives such tiles (sync, shfl from one rank, any, all,
/// and reduce and scans). It knows its place among the tiles its parent
/// was cut into.
template <unsigned Size> class tile_operations {
  static constexpr bool multi_warp_tile = Size > 32;
  using many = multi_warp<multi_warp_tile ? Size : 64>;

 public:
  static_assert(Size >= 1 && Size <= 1024 && (Size & (Size - 1)) == 0,
                "thread_block_tile: the size must be a power of two up to 1024");
  __device__ unsigned mask() const { return tile_mask(Size); }
  __device__ void sync() const {
    if constexpr (multi_warp_tile) many::sync();
    else __syncwarp(mask());
  }
  /// For a tile of more than 32 threads every thread must name the same rank.
  template <typename T> __device__ T shfl(T value, int source) const {
    if constexpr (multi_warp_tile) return many::shfl(value, (unsigned)source);
    else return quorvane_device::warp::shuffle(mask(), value, quorvane_device::warp::index, source, Size);
  }
  template <typename T> __device__ T shfl_down(T value, unsigned delta) const {
    static_assert(!multi_warp_tile, "thread_block_tile::shfl_down: only tiles of up to 32 threads have it");
    return quorvane_device::warp::shuffle(mask(), value, quorvane_device::warp::downward, (int)delta, Size);
  }
  template <typename T> __device__ T shfl_up(T value, unsigned delta) const {
    static_assert(!multi_warp_tile, "thread_block_tile::shfl_up: only tiles of up to 32 threads have it");
    return quorvane_device::warp::shuffle(mask(), value, quorvane_device::warp::upward, (int)delta, Size);
  }
  template <typename T> __device__ T shfl_xor(T value, unsigned laneMask) const {
    static_assert(!multi_warp_tile, "thread_block_tile::shfl_xor: only tiles of up to 32 threads have it");
    return quorvane_device::warp::shuffle(mask(), value, quorvane_device::warp::butterfly, (int)laneMask, Size);
  }
  __device__ unsigned ballot(int predicate) const {
    static_assert(!multi_warp_tile, "thread_block_tile::ballot: only tiles of up to 32 threads have it");
    return __ballot_sync(mask(), predicate) >> (quorvane_device::laneId() & ~(Size - 1u)) & (unsigned)(((unsigned long long)1 << Size) - 1);
  }
  __device__ int any(int predicate) const {
    if constexpr (multi_warp_tile) return many::reduce((int)(predicate != 0), [](int a, int b) { return a | b; });
    else return __any_sync(mask(), predicate);
  }
  __device__ int all(int predicate) const {
    if constexpr (multi_warp_tile) return many::reduce((int)(predicate != 0), [](int a, int b) { return a & b; });
    else return __all_sync(mask(), predicate);
  }
  template <typename T> __device__ unsigned match_any(T value) const {
    static_assert(!multi_warp_tile, "thread_block_tile::match_any: only tiles of up to 32 threads have it");
    return quorvane_device::warp::matchAny(mask(), value) >> (quorvane_device::laneId() & ~(Size - 1u));
  }
  template <typename T> __device__ unsigned match_all(T value, int& predicate) const {
    static_assert(!multi_warp_tile, "thread_block_tile::match_all: only tiles of up to 32 threads have it");
    return quorvane_device::warp::matchAll(mask(), value, &predicate) >> (quorvane_device::laneId() & ~(Size - 1u));
  }
  __device__ unsigned long long num_threads() const { return Size; }
  __device__ unsigned long long size() const { return Size; }
  __device__ unsigned long long thread_rank() const { return block_rank_of_thread() & (Size - 1u); }
  __device__ unsigned long long meta_group_rank() const { return meta_rank_; }
  __device__ unsigned long long meta_group_size() const { return meta_size_; }

 protected:
  /// A tile of the block.
  __device__ tile_operations()
      : meta_rank_(block_rank_of_thread() / Size), meta_size_((block_threads() + Size - 1) / Size) {}
  __device__ tile_operations(unsigned metaRank, unsigned metaSize) : meta_rank_(metaRank), meta_size_(metaSize) {}

 private:
  unsigned meta_rank_;
  unsigned meta_size_;
};

__device__ inline bool is_tile(const thread_group& group) { return group.get_type() == tile_kind; }
template <unsigned Size> __device__ inline bool is_tile(const tile_operations<Size>&) { return true; }

/// Makes a view of a tile (of any size) as a thread_group.
struct tile_view : thread_group {
  __device__ tile_view(unsigned long long size, unsigned long long rank, unsigned mask)
      : thread_group(tile_kind, size, rank, mask) {}
};

} // namespace details

/// A tile of Size threads; ParentT records what it was cut from, which
/// changes nothing of its behaviour.
template <unsigned Size, typename ParentT = void>
class thread_block_tile : public details::tile_operations<Size> {
 public:
  __device__ thread_block_tile() = default;
  __device__ thread_block_tile(unsigned metaRank, unsigned metaSize)
      : details::tile_operations<Size>(metaRank, metaSize) {}
  template <typename OtherParent>
  __device__ thread_block_tile(const thread_block_tile<Size, OtherParent>& other)
      : details::tile_operations<Size>((unsigned)other.meta_group_rank(), (unsigned)other.meta_group_size()) {}
  __device__ operator thread_group() const { return details::tile_view(Size, this->thread_rank(), this->mask()); }
  using details::tile_operations<Size>::num_threads;
  using details::tile_operations<Size>::size;
  using details::tile_operations<Size>::thread_rank;
  using details::tile_operations<Size>::sync;
};

/// Cuts the parent into tiles of Size threads in rank order. A tile of more
/// than 32 threads has a barrier of its own, which every tile of the parent
/// readies before the parent meets: the parent's threads must all take part,
/// as CUDA allows the partition to wait for them.
template <unsigned Size, typename ParentT>
__device__ inline thread_block_tile<Size, ParentT> tiled_partition(const ParentT& parent) {
  static_assert(!__is_same(ParentT, coalesced_group),
                "tiled_partition<Size> of a coalesced group is not supported: use tiled_partition(group, size)");
  if constexpr (Size > 32) {
    // A tile as large as its tile parent is that tile, whose barrier is
    // ready and may be in use.
    if (parent.size() > Size || !details::is_tile(parent)) details::multi_warp<Size>::prepare();
    parent.sync();
  }
  return thread_block_tile<Size, ParentT>((unsigned)(parent.thread_rank() / Size),
                                          (unsigned)((parent.size() + Size - 1) / Size));
}

__device__ inline thread_block_tile<1, void> this_thread() { return thread_block_tile<1, void>(); }

/// A tile of a size known only at run time: a power of two up to 1024, or
/// the whole parent. A tile of more than 32 threads is readied as the
/// static form's.
__device__ inline thread_group tiled_partition(const thread_group& parent, unsigned size) {
  if (size >= parent.size()) return parent;
  if (size == 0 || size > 1024 || (size & (size - 1)) != 0) details::unsupported_tile_size();
  if (size > 32) {
    const unsigned first = details::block_rank_of_thread() & ~(size - 1);
    if (first == details::block_rank_of_thread()) quorvane_device::tileBarrierReset(first, size);
    parent.sync();
  }
  return details::tile_view(size, parent.thread_rank() & (size - 1), details::tile_mask(size));
}

/// The threads of the caller's warp running together with it, ranked in
/// lane order.
class coalesced_group : public thread_group {
 public:
  __device__ explicit coalesced_group(unsigned lanes)
      : thread_group(details::coalesced_kind, __builtin_popcount(lanes),
                     __builtin_popcount(lanes & ((1u << quorvane_device::laneId()) - 1u)), lanes) {}
  __device__ void sync() const { __syncwarp(mask_); }
  __device__ unsigned num_threads() const { return (unsigned)size_; }
  __device__ unsigned size() const { return (unsigned)size_; }
  __device__ unsigned thread_rank() const { return (unsigned)rank_; }
  __device__ unsigned meta_group_rank() const { return 0; }
  __device__ unsigned meta_group_size() const { return 1; }
  /// The warp lanes of the group.
  __device__ unsigned __lanes() const { return mask_; }
  template <typename T> __device__ T shfl(T value, int rank) const {
    const unsigned lane = details::lane_of_rank(mask_, (unsigned)rank);
    return quorvane_device::warp::shuffle(mask_, value, quorvane_device::warp::index,
                                          (int)(lane < 32 ? lane : quorvane_device::laneId()), 32);
  }
  template <typename T> __device__ T shfl_down(T value, unsigned delta) const {
    const unsigned lane = details::lane_of_rank(mask_, (unsigned)rank_ + delta);
    return quorvane_device::warp::shuffle(mask_, value, quorvane_device::warp::index,
                                          (int)(lane < 32 ? lane : quorvane_device::laneId()), 32);
  }
  template <typename T> __device__ T shfl_up(T value, unsigned delta) const {
    const unsigned lane = delta <= rank_ ? details::lane_of_rank(mask_, (unsigned)rank_ - delta) : 32;
    return quorvane_device::warp::shuffle(mask_, value, quorvane_device::warp::index,
                                          (int)(lane < 32 ? lane : quorvane_device::laneId()), 32);
  }
  __device__ unsigned ballot(int predicate) const { return details::compact(__ballot_sync(mask_, predicate), mask_); }
  __device__ int any(int predicate) const { return __any_sync(mask_, predicate); }
  __device__ int all(int predicate) const { return __all_sync(mask_, predicate); }
  template <typename T> __device__ unsigned match_any(T value) const {
    return details::compact(quorvane_device::warp::matchAny(mask_, value), mask_);
  }
  template <typename T> __device__ unsigned match_all(T value, int& predicate) const {
    return details::compact(quorvane_device::warp::matchAll(mask_, value, &predicate), mask_);
  }
};

__device__ inline coalesced_group coalesced_threads() { return coalesced_group(__activemask()); }

/// The parent's threads in runs of `size` (a power of two up to 32) by
/// rank; the last run holds what is left.
__device__ inline coalesced_group tiled_partition(const coalesced_group& parent, unsigned size) {
  if (size == 0 || size > 32 || (size & (size - 1)) != 0) details::unsupported_tile_size();
  const unsigned first = parent.thread_rank() & ~(size - 1);
  unsigned lanes = 0;
  for (unsigned rank = first; rank < first + size; ++rank) {
    const unsigned lane = details::lane_of_rank(parent.__lanes(), rank);
    if (lane < 32) lanes |= 1u << lane;
  }
  return coalesced_group(lanes);
}

/// The threads of `parent` (a tile of up to 32 threads or a coalesced
/// group) with the same label, or the same predicate, as the caller.
template <typename Label> __device__ inline coalesced_group labeled_partition(const coalesced_group& parent, Label label) {
  return coalesced_group(quorvane_device::warp::matchAny(parent.__lanes(), label));
}
template <unsigned Size, typename ParentT, typename Label>
__device__ inline coalesced_group labeled_partition(const thread_block_tile<Size, ParentT>& parent, Label label) {
  return coalesced_group(quorvane_device::warp::matchAny(parent.mask(), label));
}
template <typename Parent> __device__ inline coalesced_group binary_partition(const Parent& parent, bool predicate) {
  return labeled_partition(parent, (int)predicate);
}

/* The free forms. */
template <typename Group> __device__ inline void sync(const Group& group) { group.sync(); }
template <typename Group> __device__ inline unsigned long long thread_rank(const Group& group) {
  return group.thread_rank();
}
template <typename Group> __device__ inline unsigned long long group_size(const Group& group) {
  return group.size();
}

} // namespace cooperative_groups

#endif /* __CUDACC__ && __cplusplus */

#endif /* QUORVANE_COOPERATIVE_GROUPS_H */
