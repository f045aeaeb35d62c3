// Tiles of more than a warp on wave64 and wave32 devices alike: for each
// tile size from 64 threads to the whole block, static and run-time tiles
// with their ranks, their place among the parent's tiles, the barrier, a
// shuffle from one rank, votes, reductions with each operator and scans.
// Then a multi-warp reduction of the shape many reduction programs use:
// block_tile_memory, a tile per group of warps, cg::reduce, and the groups'
// sums combined in shared memory or by an atomic. The host computes every
// result from the groups' definitions.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>
#include <cuda_runtime.h>

#include <stdio.h>

namespace cg = cooperative_groups;

enum Case {
  Rank, Size, MetaRank, MetaSize, BarrierNeighbour, ShflFromRank, Any, All, ReducePlus, ReduceLess, ReduceGreater,
  ReduceAnd, ReduceOr, ReduceXor, ReduceDouble, InclusiveScan, ExclusiveScan, DynamicRank, DynamicSize,
  DynamicBarrier, NestedMetaRank, NestedMetaSize, NestedReduce, WarpMetaRank, CaseCount
};
const char* const caseNames[CaseCount] = {
    "thread_rank", "size", "meta_group_rank", "meta_group_size", "sync (neighbour in another warp)",
    "shfl from one rank", "any", "all", "reduce plus", "reduce less", "reduce greater", "reduce bit_and",
    "reduce bit_or", "reduce bit_xor", "reduce plus (double)", "inclusive_scan", "exclusive_scan",
    "tiled_partition(block, N) thread_rank", "tiled_partition(block, N) size", "tiled_partition(block, N) sync",
    "tile<64> of the tile: meta_group_rank", "tile<64> of the tile: meta_group_size", "tile<64> of the tile: reduce",
    "tile<32> of the tile: meta_group_rank"};

constexpr unsigned blockThreads = 1024, blocks = 2;

__host__ __device__ int valueOf(unsigned thread) { return (int)(thread * 2654435761u >> 21) % 2001 - 1000; }

/// Three rounds of: write, meet, read the thread `distance` ranks on (in
/// another warp), meet. A barrier that lets a thread through early reads
/// the value of an earlier round.
template <typename Group> __device__ long long neighbourRounds(Group& group, int* shared, unsigned first, unsigned distance) {
  const unsigned t = cg::this_thread_block().thread_rank(), size = (unsigned)group.size();
  const unsigned neighbour = first + ((unsigned)group.thread_rank() + distance) % size;
  long long seen = 0;
  for (int round = 0; round < 3; ++round) {
    shared[t] = valueOf(t) + round * 10000;
    group.sync();
    seen += shared[neighbour];
    group.sync();
  }
  return seen;
}

template <unsigned N> __global__ void tiles(long long* out) {
  __shared__ int shared[blockThreads];
  __shared__ cg::block_tile_memory<blockThreads> memory;
  // Half the sizes cut the block made with block_tile_memory, as CUDA 12 asks
  // of older devices; the others cut it without.
  const cg::thread_block block = N % 256 == 0 ? cg::this_thread_block(memory) : cg::this_thread_block();
  const unsigned t = block.thread_rank(), first = t / N * N;
  const int v = valueOf(t);
  long long* mine = out + ((long long)blockIdx.x * blockThreads + t) * CaseCount;
  const cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
  mine[Rank] = tile.thread_rank();
  mine[Size] = tile.num_threads();
  mine[MetaRank] = tile.meta_group_rank();
  mine[MetaSize] = tile.meta_group_size();
  mine[BarrierNeighbour] = neighbourRounds(tile, shared, first, 33);
  mine[ShflFromRank] = tile.shfl(v, (int)(N - 3));
  mine[Any] = tile.any(v == valueOf(first + N / 2 + 1)) * 2 + tile.any(v > 1000);
  mine[All] = tile.all(v >= -1000) * 2 + tile.all(v > -990);
  mine[ReducePlus] = cg::reduce(tile, v, cg::plus<int>());
  mine[ReduceLess] = cg::reduce(tile, v, cg::less<int>());
  mine[ReduceGreater] = cg::reduce(tile, v, cg::greater<int>());
  mine[ReduceAnd] = cg::reduce(tile, (unsigned)v | 0x80000000u, cg::bit_and<unsigned>());
  mine[ReduceOr] = cg::reduce(tile, 1u << (t % 31), cg::bit_or<unsigned>());
  mine[ReduceXor] = cg::reduce(tile, (unsigned)v, cg::bit_xor<unsigned>());
  mine[ReduceDouble] = (long long)(cg::reduce(tile, v * 0.5, cg::plus<double>()) * 2);
  mine[InclusiveScan] = cg::inclusive_scan(tile, v);
  mine[ExclusiveScan] = cg::exclusive_scan(tile, v, cg::plus<int>());
  cg::thread_group dynamic = cg::tiled_partition(block, N);
  mine[DynamicRank] = dynamic.thread_rank();
  mine[DynamicSize] = dynamic.size();
  mine[DynamicBarrier] = neighbourRounds(dynamic, shared, first, 33);
  const cg::thread_block_tile<64> inner = cg::tiled_partition<64>(tile);
  mine[NestedMetaRank] = inner.meta_group_rank();
  mine[NestedMetaSize] = inner.meta_group_size();
  mine[NestedReduce] = cg::reduce(inner, v, cg::plus<int>());
  mine[WarpMetaRank] = cg::tiled_partition<32>(tile).meta_group_rank();
}

/// The sum of `in` by blocks of BlockSize threads, each folding its groups
/// of GroupSize threads: the groups' sums meet in shared memory, or are
/// added to the total one by one.
template <typename T, unsigned BlockSize, unsigned GroupSize, bool Atomic>
__global__ void multiWarpSum(const T* in, unsigned n, T* total) {
  __shared__ cg::block_tile_memory<BlockSize> memory;
  __shared__ T groupSums[BlockSize / GroupSize];
  const cg::thread_block block = cg::this_thread_block(memory);
  const cg::thread_block_tile<GroupSize> group = cg::tiled_partition<GroupSize>(block);
  T sum = 0;
  for (unsigned i = blockIdx.x * BlockSize + block.thread_rank(); i < n; i += BlockSize * gridDim.x) sum += in[i];
  sum = cg::reduce(group, sum, cg::plus<T>());
  if (Atomic) {
    if (group.thread_rank() == 0) atomicAdd(total, sum);
    return;
  }
  if (group.thread_rank() == 0) groupSums[group.meta_group_rank()] = sum;
  cg::sync(block);
  if (block.thread_rank() == 0) {
    T blockSum = 0;
    for (unsigned g = 0; g < group.meta_group_size(); ++g) blockSum += groupSums[g];
    atomicAdd(total, blockSum);
  }
}

long long expectedCase(int c, unsigned t, unsigned n) {
  const unsigned first = t / n * n, rank = t - first;
  auto fold = [&](unsigned from, unsigned count, auto op, long long start) {
    long long result = start;
    for (unsigned u = from; u < from + count; ++u) result = op(result, valueOf(u));
    return result;
  };
  auto sum = [&](unsigned from, unsigned count) { return fold(from, count, [](long long a, long long b) { return a + b; }, 0); };
  auto neighbour = [&](unsigned distance) { return 3LL * valueOf(first + (rank + distance) % n) + 30000; };
  switch (c) {
  case Rank: return rank;
  case Size: return n;
  case MetaRank: return t / n;
  case MetaSize: return blockThreads / n;
  case BarrierNeighbour: return neighbour(33);
  case ShflFromRank: return valueOf(first + n - 3);
  case Any: return 2;
  case All: {
    bool aboveLow = true;
    for (unsigned u = first; u < first + n; ++u) aboveLow = aboveLow && valueOf(u) > -990;
    return 2 + aboveLow;
  }
  case ReducePlus: return sum(first, n);
  case ReduceLess: return fold(first, n, [](long long a, long long b) { return b < a ? b : a; }, 1000);
  case ReduceGreater: return fold(first, n, [](long long a, long long b) { return b > a ? b : a; }, -1000);
  case ReduceAnd: {
    unsigned bits = ~0u;
    for (unsigned u = first; u < first + n; ++u) bits &= (unsigned)valueOf(u) | 0x80000000u;
    return bits;
  }
  case ReduceOr: {
    unsigned bits = 0;
    for (unsigned u = first; u < first + n; ++u) bits |= 1u << (u % 31);
    return bits;
  }
  case ReduceXor: {
    unsigned bits = 0;
    for (unsigned u = first; u < first + n; ++u) bits ^= (unsigned)valueOf(u);
    return bits;
  }
  case ReduceDouble: return sum(first, n);
  case InclusiveScan: return sum(first, rank + 1);
  case ExclusiveScan: return sum(first, rank);
  case DynamicRank: return rank;
  case DynamicSize: return n;
  case DynamicBarrier: return neighbour(33);
  case NestedMetaRank: return rank / 64;
  case NestedMetaSize: return n / 64;
  case NestedReduce: return sum(t / 64 * 64, 64);
  case WarpMetaRank: return rank / 32;
  }
  return 0;
}

template <unsigned N> int checkTiles(long long* deviceOut, long long* out) {
  tiles<N><<<blocks, blockThreads>>>(deviceOut);
  const size_t bytes = (size_t)blocks * blockThreads * CaseCount * sizeof(long long);
  if (cudaMemcpy(out, deviceOut, bytes, cudaMemcpyDeviceToHost) != cudaSuccess) {
    printf("tiles of %u threads: the kernel failed\n", N);
    return 1;
  }
  int failures = 0;
  for (unsigned b = 0; b < blocks; ++b)
    for (unsigned t = 0; t < blockThreads; ++t)
      for (int c = 0; c < CaseCount; ++c) {
        const long long got = out[((size_t)b * blockThreads + t) * CaseCount + c], expected = expectedCase(c, t, N);
        if (got != expected && ++failures <= 10)
          printf("tile of %u threads, block %u, thread %u, %s: got %lld, expected %lld\n", N, b, t, caseNames[c], got,
                 expected);
      }
  return failures;
}

/// One row of the multi-warp sums: the kernel and what it sums.
struct SumCase {
  const char* name;
  int (*run)(unsigned n, unsigned grid);
  unsigned n;
  unsigned grid;
};

template <typename T> T elementOf(unsigned i) { return (T)(i % 1000) - (T)(i % 7 == 0 ? 300 : 0); }

template <typename T, unsigned BlockSize, unsigned GroupSize, bool Atomic> int runSum(unsigned n, unsigned grid) {
  T* host = new T[n];
  T expected = 0;
  for (unsigned i = 0; i < n; ++i) expected += host[i] = elementOf<T>(i);
  T *in, *total, got = 0;
  cudaMalloc(&in, n * sizeof(T));
  cudaMalloc(&total, sizeof(T));
  cudaMemcpy(in, host, n * sizeof(T), cudaMemcpyHostToDevice);
  cudaMemset(total, 0, sizeof(T));
  multiWarpSum<T, BlockSize, GroupSize, Atomic><<<grid, BlockSize>>>(in, n, total);
  const bool copied = cudaMemcpy(&got, total, sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
  cudaFree(in);
  cudaFree(total);
  delete[] host;
  if (copied && got == expected) return 0;
  printf("got %.1f, expected %.1f: ", (double)got, (double)expected);
  return 1;
}

const SumCase sumCases[] = {
    {"int, 256 threads in groups of 64, shared combine", runSum<int, 256, 64, false>, 100000, 7},
    {"int, 512 threads in groups of 128, atomic combine", runSum<int, 512, 128, true>, 65536, 4},
    {"unsigned long long, 1024 threads in groups of 256, shared combine",
     runSum<unsigned long long, 1024, 256, false>, 300001, 3},
    {"double, 1024 threads in groups of 512, atomic combine", runSum<double, 1024, 512, true>, 50000, 2},
    {"float, 128 threads in one group, shared combine", runSum<float, 128, 128, false>, 4096, 5},
    {"int, 1024 threads in one group, atomic combine", runSum<int, 1024, 1024, true>, 123457, 3},
};

int main() {
  long long* deviceOut;
  const size_t bytes = (size_t)blocks * blockThreads * CaseCount * sizeof(long long);
  if (cudaMalloc(&deviceOut, bytes) != cudaSuccess) return 1;
  long long* out = new long long[(size_t)blocks * blockThreads * CaseCount];
  int failures = checkTiles<64>(deviceOut, out) + checkTiles<128>(deviceOut, out) +
                 checkTiles<256>(deviceOut, out) + checkTiles<512>(deviceOut, out) +
                 checkTiles<1024>(deviceOut, out);
  delete[] out;
  for (const SumCase& row : sumCases)
    if (row.run(row.n, row.grid) != 0) {
      printf("multi-warp sum, %s: wrong\n", row.name);
      ++failures;
    }
  printf("multi-warp tiles: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
