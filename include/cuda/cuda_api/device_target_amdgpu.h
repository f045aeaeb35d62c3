/*
 * The AMDGPU form of the few target operations the device headers are
 * written in: lanes of a warp, the grid barrier, time and sleep, and the
 * math library. A CUDA warp is 32 threads on every device: a wave64 holds
 * two warps (lanes 0-31 and 32-63 of the wave), a wave32 one.
 *
 * The math functions are those of the device math library (ocml), which
 * the compiler links into each device compile.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_TARGET_AMDGPU_H
#define QUORVANE_CUDA_BITS_DEVICE_TARGET_AMDGPU_H

/* gfx10 and later compile for wave32 here, earlier generations for wave64. */
#if defined(__GFX10__) || defined(__GFX11__) || defined(__GFX12__)
#define QUORVANE_WAVE64 0
#else
#define QUORVANE_WAVE64 1
#endif

namespace quorvane_device {

__device__ inline unsigned waveLane() {
  return __builtin_amdgcn_mbcnt_hi(~0u, __builtin_amdgcn_mbcnt_lo(~0u, 0u));
}
/// The first wave lane of the calling thread's warp.
__device__ inline unsigned warpBase() { return QUORVANE_WAVE64 ? waveLane() & 32u : 0u; }
__device__ inline unsigned laneId() { return waveLane() & 31u; }

__device__ inline unsigned warpBallot(bool predicate) {
#if QUORVANE_WAVE64
  return static_cast<unsigned>(__builtin_amdgcn_ballot_w64(predicate) >> warpBase());
#else
  return __builtin_amdgcn_ballot_w32(predicate);
#endif
}
__device__ inline unsigned activeMask() { return warpBallot(true); }

/// The votes of the lanes in `mask` that take part (are active), and
/// which lanes those are.
__device__ inline unsigned warpVote(unsigned mask, bool predicate, unsigned* participants) {
  *participants = activeMask() & mask;
  return warpBallot(predicate) & mask;
}

/// The 32 bits `value` holds in warp lane `source` (0-31).
__device__ inline unsigned warpShuffle32(unsigned, unsigned value, unsigned source) {
  return static_cast<unsigned>(
      __builtin_amdgcn_ds_bpermute(static_cast<int>((warpBase() + source) << 2), static_cast<int>(value)));
}
__device__ inline unsigned long long warpShuffle64(unsigned mask, unsigned long long value, unsigned source) {
  const unsigned low = warpShuffle32(mask, static_cast<unsigned>(value), source);
  const unsigned high = warpShuffle32(mask, static_cast<unsigned>(value >> 32), source);
  return (static_cast<unsigned long long>(high) << 32) | low;
}

/// Every taking part lane's `value`, by lane; returns the lanes taking part.
/// The two warps of a wave64 run this side by side, so the loop visits all
/// 32 lanes rather than the (per-warp) set bits of the mask.
__device__ inline unsigned warpGather(unsigned mask, unsigned long long value, unsigned long long* values) {
  const unsigned participants = activeMask() & mask;
  for (unsigned lane = 0; lane < 32; ++lane) values[lane] = warpShuffle64(mask, value, lane);
  return participants;
}

__device__ inline void warpSync(unsigned) {
  __builtin_amdgcn_fence(__ATOMIC_RELEASE, "wavefront");
  __builtin_amdgcn_wave_barrier();
  __builtin_amdgcn_fence(__ATOMIC_ACQUIRE, "wavefront");
}

/// Arrives at a barrier of `count` parties: the last to arrive clears the
/// count and starts the next generation, which the others wait for. Only
/// the count needs a known start.
template <int Scope> __device__ inline void countingBarrier(unsigned* arrived, unsigned* generation, unsigned count) {
  const unsigned current = __scoped_atomic_load_n(generation, __ATOMIC_ACQUIRE, Scope);
  if (__scoped_atomic_fetch_add(arrived, 1u, __ATOMIC_ACQ_REL, Scope) == count - 1) {
    __scoped_atomic_store_n(arrived, 0u, __ATOMIC_RELAXED, Scope);
    __scoped_atomic_store_n(generation, current + 1, __ATOMIC_RELEASE, Scope);
  } else {
    while (__scoped_atomic_load_n(generation, __ATOMIC_ACQUIRE, Scope) == current) __builtin_amdgcn_s_sleep(1);
  }
}

/// The barrier of a tile of more than a wave, where its waves arrive; the
/// tile's partition sets the count.
struct TileBarrierWord {
  unsigned arrived;
  unsigned generation;
};
/// One word per tile a block of 1024 threads holds, for each tile size from
/// 64 to 1024: tiles of different sizes overlap and meet apart.
__device__ inline TileBarrierWord* tileBarrierWord(unsigned first, unsigned size) {
  __shared__ TileBarrierWord words[16 + 8 + 4 + 2 + 1];
  unsigned offset = 0;
  for (unsigned smaller = 64; smaller < size; smaller *= 2) offset += 1024u / smaller;
  return &words[offset + first / size];
}
__device__ inline void tileBarrierReset(unsigned first, unsigned size) {
  if (size > (QUORVANE_WAVE64 ? 64u : 32u))
    __scoped_atomic_store_n(&tileBarrierWord(first, size)->arrived, 0u, __ATOMIC_RELAXED, __MEMORY_SCOPE_WRKGRP);
}

/// The threads [first, first + size) of the block meet: a tile within one
/// wave at a wave barrier, a larger one at its tile barrier, where the
/// first active lane of each wave arrives for the wave.
__device__ inline void tileSync(unsigned first, unsigned size) {
  const unsigned waveSize = QUORVANE_WAVE64 ? 64u : 32u;
  if (size <= waveSize) {
    warpSync(~0u);
    return;
  }
  const dim3 block = blockDim;
  const unsigned threads = block.x * block.y * block.z;
  const unsigned waves = ((threads - first < size ? threads - first : size) + waveSize - 1) / waveSize;
  __builtin_amdgcn_fence(__ATOMIC_RELEASE, "workgroup");
  __builtin_amdgcn_wave_barrier();
  if (waveLane() == static_cast<unsigned>(__builtin_amdgcn_readfirstlane(static_cast<int>(waveLane())))) {
    TileBarrierWord* word = tileBarrierWord(first, size);
    countingBarrier<__MEMORY_SCOPE_WRKGRP>(&word->arrived, &word->generation, waves);
  }
  __builtin_amdgcn_wave_barrier();
  __builtin_amdgcn_fence(__ATOMIC_ACQUIRE, "workgroup");
}

__device__ inline unsigned long long clockCounter() {
#if defined(__GFX11__) || defined(__GFX12__)
  return __builtin_readsteadycounter();  // the cycle counter is 20 bits wide there
#else
  return __builtin_readcyclecounter();
#endif
}

/// About `nanoseconds`, in steps of 64 clocks; at most about a millisecond,
/// as CUDA bounds the sleep.
__device__ inline void sleepNanoseconds(unsigned nanoseconds) {
  const unsigned steps = (nanoseconds > 1000000u ? 1000000u : nanoseconds) / 64u + 1u;
  for (unsigned i = 0; i < steps; ++i) __builtin_amdgcn_s_sleep(1);
}

/// The grid barrier word the runtime gives a stream's launches once it ran a
/// cooperative launch (zeroed before each): the kernel's hidden arguments
/// follow its explicit ones and hold the word's address at byte 32.
struct GridBarrierWord {
  unsigned arrived;
  unsigned generation;
  unsigned reserved;
};
__device__ inline GridBarrierWord* gridBarrierWord() {
  const char* hidden = static_cast<const char*>(__builtin_amdgcn_implicitarg_ptr());
  return *reinterpret_cast<GridBarrierWord* const*>(hidden + 32);
}
__device__ inline bool gridSyncAvailable() { return gridBarrierWord() != nullptr; }

/// The work-group's first thread arrives for the group; the last group to
/// arrive starts the next generation, which the others wait for.
__device__ inline void gridSync() {
  __syncthreads();
  if (__builtin_amdgcn_workitem_id_x() == 0 && __builtin_amdgcn_workitem_id_y() == 0 &&
      __builtin_amdgcn_workitem_id_z() == 0) {
    GridBarrierWord* word = gridBarrierWord();
    if (word == nullptr) __builtin_trap();  // not a cooperative launch: the barrier could never open
    const dim3 grid = gridDim;
    const unsigned groups = grid.x * grid.y * grid.z;
    countingBarrier<__MEMORY_SCOPE_DEVICE>(&word->arrived, &word->generation, groups);
  }
  __syncthreads();
}

} // namespace quorvane_device

#endif /* QUORVANE_CUDA_BITS_DEVICE_TARGET_AMDGPU_H */
