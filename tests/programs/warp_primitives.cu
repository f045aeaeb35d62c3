// CUDA's warp primitives with its 32-thread warps, on wave64 and wave32
// devices alike: every thread records one result per case, and the host
// computes each from the primitive's definition over the block's warps
// (the last warp of a 40-thread block has 8 lanes).
#include <cuda_runtime.h>

#include <stdio.h>

enum Case {
  BroadcastLane3, IndexWidth8, UpWidth16, DownBy5, XorBy1, XorBy16, XorWidth8, DoubleDown, LongLongIndex, BallotThirds,
  AnyLaneAbove20, AllBelow100, ActiveInBranch, ReduceAdd, ReduceMin, ReduceMax, ReduceAnd, ReduceOr, ReduceXor,
  MatchAnyQuarter, MatchAllSame, WarpSizeSum, SyncwarpExchange, CaseCount
};
const char* const caseNames[CaseCount] = {
    "__shfl_sync from lane 3", "__shfl_sync width 8", "__shfl_up_sync width 16", "__shfl_down_sync by 5",
    "__shfl_xor_sync by 1", "__shfl_xor_sync by 16", "__shfl_xor_sync width 8", "__shfl_down_sync of a double",
    "__shfl_sync of a long long", "__ballot_sync", "__any_sync", "__all_sync", "__activemask in a branch",
    "__reduce_add_sync", "__reduce_min_sync", "__reduce_max_sync", "__reduce_and_sync", "__reduce_or_sync",
    "__reduce_xor_sync", "__match_any_sync", "__match_all_sync", "shuffle sum over warpSize", "__syncwarp exchange"};

__host__ __device__ unsigned valueOf(unsigned thread) { return thread * 7 + 3; }

__global__ void primitives(unsigned long long* out) {
  __shared__ unsigned exchanged[64];
  const unsigned t = threadIdx.x;
  const unsigned v = valueOf(t);
  unsigned long long* mine = out + (unsigned long long)t * CaseCount;
  const unsigned all = 0xFFFFFFFFu;
  mine[BroadcastLane3] = __shfl_sync(all, v, 3);
  mine[IndexWidth8] = __shfl_sync(all, v, 5, 8);
  mine[UpWidth16] = __shfl_up_sync(all, v, 2, 16);
  mine[DownBy5] = __shfl_down_sync(all, v, 5);
  mine[XorBy1] = __shfl_xor_sync(all, v, 1);
  mine[XorBy16] = __shfl_xor_sync(all, v, 16);
  mine[XorWidth8] = __shfl_xor_sync(all, v, 12, 8);
  mine[DoubleDown] = (unsigned long long)(__shfl_down_sync(all, v * 0.5, 1) * 2.0);
  mine[LongLongIndex] = (unsigned long long)__shfl_sync(all, (long long)v << 33, 30);
  mine[BallotThirds] = __ballot_sync(all, t % 3 == 0);
  mine[AnyLaneAbove20] = __any_sync(all, t % 32 > 20);
  mine[AllBelow100] = __all_sync(all, t < 100);
  mine[ActiveInBranch] = 0;
  if (t % 32 < 10) mine[ActiveInBranch] = __activemask();
  mine[ReduceAdd] = __reduce_add_sync(all, v);
  mine[ReduceMin] = (unsigned)__reduce_min_sync(all, (int)v - 50);
  mine[ReduceMax] = __reduce_max_sync(all, v);
  mine[ReduceAnd] = __reduce_and_sync(all, v | 0x100u);
  mine[ReduceOr] = __reduce_or_sync(all, 1u << (t % 32));
  mine[ReduceXor] = __reduce_xor_sync(all, v);
  mine[MatchAnyQuarter] = __match_any_sync(all, t % 4);
  int same = -1;
  const unsigned matched = __match_all_sync(all, 42.0f, &same);
  mine[MatchAllSame] = (unsigned long long)matched << 1 | (unsigned)same;
  unsigned sum = v;
  for (int offset = warpSize / 2; offset > 0; offset /= 2) sum += __shfl_down_sync(all, sum, offset);
  mine[WarpSizeSum] = __shfl_sync(all, sum, 0);
  exchanged[t] = v;
  __syncwarp();
  mine[SyncwarpExchange] = exchanged[t ^ 1] < 1000 && (t ^ 1) < blockDim.x ? exchanged[t ^ 1] : v;
}

/// The source lane of a shuffle by its definition: among `width` lanes, the
/// caller's own lane when the source leaves its segment (or the warp).
unsigned source(int mode, unsigned lane, int operand, unsigned width) {
  const unsigned first = lane / width * width;
  int s = (int)lane;
  switch (mode) {
  case 0: s = (int)(first + operand % width); break;
  case 1: s = (int)lane - operand; break;
  case 2: s = (int)lane + operand; break;
  case 3: s = (int)((lane ^ (unsigned)operand) & 31u); break;
  }
  if (mode == 1 ? s < (int)first : s > (int)(first + width - 1)) return lane;
  return (unsigned)s;
}

/// The shuffle-down sum over warpSize lanes, where lanes a partial warp
/// lacks give nothing and so the caller's own value.
unsigned shuffleSum(unsigned base, unsigned lanes) {
  unsigned sums[32];
  for (unsigned l = 0; l < lanes; ++l) sums[l] = valueOf(base + l);
  for (unsigned offset = 16; offset > 0; offset /= 2) {
    unsigned next[32];
    for (unsigned l = 0; l < lanes; ++l) next[l] = sums[l] + (l + offset < lanes ? sums[l + offset] : sums[l]);
    for (unsigned l = 0; l < lanes; ++l) sums[l] = next[l];
  }
  return sums[0];
}

int check(unsigned threads) {
  unsigned long long* deviceOut;
  const size_t bytes = (size_t)threads * CaseCount * sizeof(unsigned long long);
  if (cudaMalloc(&deviceOut, bytes) != cudaSuccess) return 1;
  primitives<<<1, threads>>>(deviceOut);
  unsigned long long out[64 * CaseCount];
  if (cudaMemcpy(out, deviceOut, bytes, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  cudaFree(deviceOut);
  int failures = 0;
  for (unsigned t = 0; t < threads; ++t) {
    const unsigned lane = t % 32, base = t - lane;
    const unsigned lanes = threads - base < 32 ? threads - base : 32;  // lanes of this warp
    const unsigned existing = lanes == 32 ? 0xFFFFFFFFu : (1u << lanes) - 1;
    // A source lane outside the warp does not take part: the caller keeps its value.
    auto shuffled = [&](int mode, int operand, unsigned width) {
      const unsigned s = source(mode, lane, operand, width);
      return s < lanes ? valueOf(base + s) : valueOf(t);
    };
    unsigned ballot = 0, add = 0, andAll = ~0u, orAll = 0, xorAll = 0, quarter = 0;
    int least = 1 << 30;
    unsigned most = 0;
    bool any = false, allBelow = true;
    for (unsigned l = 0; l < lanes; ++l) {
      const unsigned u = base + l, value = valueOf(u);
      ballot |= (u % 3 == 0) << l;
      any |= l > 20;
      allBelow &= u < 100;
      add += value;
      least = (int)value - 50 < least ? (int)value - 50 : least;
      most = value > most ? value : most;
      andAll &= value | 0x100u;
      orAll |= 1u << l;
      xorAll ^= value;
      quarter |= (u % 4 == t % 4) << l;
    }
    const unsigned long long expected[CaseCount] = {
        shuffled(0, 3, 32), shuffled(0, 5, 8), shuffled(1, 2, 16), shuffled(2, 5, 32), shuffled(3, 1, 32),
        shuffled(3, 16, 32), shuffled(3, 12, 8), shuffled(2, 1, 32), (unsigned long long)shuffled(0, 30, 32) << 33,
        ballot, any, allBelow, lane < 10 ? (existing & 0x3FFu) : 0, add, (unsigned)least, most, andAll, orAll, xorAll,
        quarter, (unsigned long long)existing << 1 | 1u, shuffleSum(base, lanes),
        (t ^ 1) < threads ? valueOf(t ^ 1) : valueOf(t)};
    for (int c = 0; c < CaseCount; ++c)
      if (out[t * CaseCount + c] != expected[c]) {
        if (failures < 20)
          printf("%u threads, thread %u, %s: got %#llx, expected %#llx\n", threads, t, caseNames[c],
                 out[t * CaseCount + c], expected[c]);
        ++failures;
      }
  }
  return failures;
}

int main() {
  const int failures = check(64) + check(40);
  printf("warp primitives: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
