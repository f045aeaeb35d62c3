// Cooperative groups on wave64 and wave32 devices alike: the block, static
// and dynamic tiles with their collectives and reductions, coalesced
// threads, scans, and the grid of a cooperative launch meeting at
// grid.sync(). Each thread records one result per case; the host computes
// each from the group's definition.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>
#include <cuda_runtime.h>

#include <stdio.h>
#include <string.h>

namespace cg = cooperative_groups;

enum Case {
  BlockRank, BlockSize, TileRank, TileMetaRank, TileShfl, TileShflDown, TileShflUp, TileShflXor, TileBallot, TileAny,
  TileAll, TileMatchAny, ReducePlus, ReduceLess, ReduceGreater, NestedRank, NestedReduce, DynamicRank, DynamicSize,
  CoalescedSize, CoalescedRank, CoalescedFirst, CoalescedBallot, AggregatedTicket, BinaryPartition, InclusiveScan,
  ExclusiveScan, BlockSyncNeighbour, CoalescedTile, CoalescedTileFirst, WideShfl, WideShflDown, WideShflUp,
  WideShflXor, TripleShfl, TripleShflDown, TripleShflUp, TripleShflXor, HelperTileNeighbour, CaseCount
};
const char* const caseNames[CaseCount] = {
    "thread_block::thread_rank", "thread_block::size", "tile<16>::thread_rank", "tile<16>::meta_group_rank",
    "tile<16>::shfl", "tile<16>::shfl_down", "tile<16>::shfl_up", "tile<16>::shfl_xor", "tile<16>::ballot",
    "tile<16>::any", "tile<16>::all", "tile<16>::match_any", "reduce plus", "reduce less", "reduce greater",
    "tile<4> of tile<16> thread_rank", "tile<4> of tile<16> reduce", "tiled_partition(block, 8) thread_rank",
    "tiled_partition(block, 8) size", "coalesced_threads size", "coalesced_threads thread_rank",
    "coalesced_threads shfl from rank 0", "coalesced_threads ballot", "ticket of a warp-aggregated atomic",
    "binary_partition of a tile: size and rank",
    "inclusive_scan", "exclusive_scan",
    "thread_block::sync", "tiled_partition(coalesced_threads, 4): size and rank",
    "tiled_partition(coalesced_threads, 4): shfl from rank 0",
    "tile<16>::shfl of a uint4", "tile<16>::shfl_down of a uint4", "tile<16>::shfl_up of a uint4",
    "tile<16>::shfl_xor of a uint4", "tile<16>::shfl of a 12-byte struct", "tile<16>::shfl_down of a 12-byte struct",
    "tile<16>::shfl_up of a 12-byte struct", "tile<16>::shfl_xor of a 12-byte struct",
    "tiled_partition(block, 64) synced in a device function"};

__host__ __device__ int valueOf(unsigned thread) { return (int)((thread * 37 + 11) % 101) - 50; }

/// Values of more than 8 bytes, which tiles shuffle as any trivially
/// copyable type: every 4-byte piece differs in all its bits.
__host__ __device__ uint4 wideOf(unsigned thread) {
  const unsigned seed = 0x9E3779B9u * (thread + 1);
  return make_uint4(seed, ~seed, seed ^ 0x5A5A5A5Au, seed * 3u + 0x01000193u);
}
struct Triple {
  float weight;
  int index;
  unsigned tag;
};
__host__ __device__ Triple tripleOf(unsigned thread) {
  return {valueOf(thread) * 0.5f, -(int)thread, 0x80000000u | thread << 12};
}

/// One number for all the value's bits.
template <typename T> __host__ __device__ long long digest(const T& value) {
  unsigned pieces[sizeof(T) / 4];
  memcpy(pieces, &value, sizeof(T));
  unsigned long long digest = 0;
  for (unsigned piece : pieces) digest = digest * 1000003u + piece;
  return (long long)digest;
}

/// A device function over a group of any size, as programs write them: a
/// tile of 64 meets at its barrier in shared memory (on a wave32 device, a
/// barrier across two waves).
__device__ int neighbourAfterSync(cg::thread_group group, int* values, int value) {
  values[group.thread_rank()] = value;
  group.sync();
  return values[(group.thread_rank() + 1) % group.size()];
}

__global__ void groups(long long* out) {
  __shared__ int shared[128];
  __shared__ int tickets;
  cg::thread_block block = cg::this_thread_block();
  if (block.thread_rank() == 0) tickets = 0;
  block.sync();
  const unsigned t = block.thread_rank();
  const int v = valueOf(t);
  long long* mine = out + (long long)t * CaseCount;
  mine[BlockRank] = t;
  mine[BlockSize] = block.size();
  cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
  mine[TileRank] = tile.thread_rank();
  mine[TileMetaRank] = tile.meta_group_rank();
  mine[TileShfl] = tile.shfl(v, 9);
  mine[TileShflDown] = tile.shfl_down(v, 3);
  mine[TileShflUp] = tile.shfl_up(v, 4);
  mine[TileShflXor] = tile.shfl_xor(v, 5);
  const uint4 wide = wideOf(t);
  mine[WideShfl] = digest(tile.shfl(wide, 9));
  mine[WideShflDown] = digest(tile.shfl_down(wide, 3));
  mine[WideShflUp] = digest(tile.shfl_up(wide, 4));
  mine[WideShflXor] = digest(tile.shfl_xor(wide, 5));
  const Triple triple = tripleOf(t);
  mine[TripleShfl] = digest(tile.shfl(triple, 9));
  mine[TripleShflDown] = digest(tile.shfl_down(triple, 3));
  mine[TripleShflUp] = digest(tile.shfl_up(triple, 4));
  mine[TripleShflXor] = digest(tile.shfl_xor(triple, 5));
  mine[TileBallot] = tile.ballot(v > 0);
  mine[TileAny] = tile.any(v > 45);
  mine[TileAll] = tile.all(v > -45);
  mine[TileMatchAny] = tile.match_any(v & 3);
  mine[ReducePlus] = cg::reduce(tile, v, cg::plus<int>());
  mine[ReduceLess] = cg::reduce(tile, v, cg::less<int>());
  mine[ReduceGreater] = cg::reduce(tile, v, cg::greater<int>());
  cg::thread_block_tile<4> nested = cg::tiled_partition<4>(tile);
  mine[NestedRank] = nested.thread_rank();
  mine[NestedReduce] = cg::reduce(nested, v, cg::plus<int>());
  cg::thread_group dynamic = cg::tiled_partition(block, 8);
  mine[DynamicRank] = dynamic.thread_rank();
  mine[DynamicSize] = dynamic.size();
  dynamic.sync();
  mine[CoalescedSize] = mine[CoalescedRank] = mine[CoalescedFirst] = mine[CoalescedBallot] = -1;
  mine[AggregatedTicket] = mine[CoalescedTile] = mine[CoalescedTileFirst] = -1;
  if (t % 3 == 1) {
    cg::coalesced_group active = cg::coalesced_threads();
    mine[CoalescedSize] = active.size();
    mine[CoalescedRank] = active.thread_rank();
    mine[CoalescedFirst] = active.shfl(v, 0);
    mine[CoalescedBallot] = active.ballot(v > 0);
    // The leader takes tickets for all; the others' value stays unset until shuffled.
    int first;
    if (active.thread_rank() == 0) first = atomicAdd(&tickets, (int)active.size());
    first = active.shfl(first, 0);
    mine[AggregatedTicket] = first + active.thread_rank();
    const cg::coalesced_group four = cg::tiled_partition(active, 4);
    mine[CoalescedTile] = four.size() * 100 + four.thread_rank();
    mine[CoalescedTileFirst] = four.shfl(v, 0);
  }
  cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  const cg::coalesced_group side = cg::binary_partition(tile, v > 0);
  mine[BinaryPartition] = side.size() * 100 + side.thread_rank();
  mine[InclusiveScan] = cg::inclusive_scan(warp, v);
  mine[ExclusiveScan] = cg::exclusive_scan(warp, v);
  shared[t] = v;
  block.sync();
  mine[BlockSyncNeighbour] = shared[(t + 1) % block.size()];
  block.sync();
  cg::thread_group sixtyFour = cg::tiled_partition(block, 64);
  mine[HelperTileNeighbour] = neighbourAfterSync(sixtyFour, shared + t / 64 * 64, v);
}

/// Every block publishes a value, meets the grid, sums all blocks' values,
/// meets again and publishes the sum: each sum needs every block's value.
__global__ void gridSums(int* published, long long* sums, unsigned long long* shape) {
  cg::grid_group grid = cg::this_grid();
  cg::thread_block block = cg::this_thread_block();
  const unsigned long long rank = grid.thread_rank();
  if (block.thread_rank() == 0) published[blockIdx.x] = (int)blockIdx.x * 10 + 1;
  grid.sync();
  long long sum = 0;
  for (unsigned b = 0; b < gridDim.x; ++b) sum += published[b];
  grid.sync();
  if (block.thread_rank() == 0) published[blockIdx.x] = -1;
  cg::sync(grid);
  if (block.thread_rank() == 0) {
    long long cleared = 0;
    for (unsigned b = 0; b < gridDim.x; ++b) cleared += published[b];
    sums[blockIdx.x] = sum * 1000 + cleared;
  }
  if (rank == 0) {
    shape[0] = grid.size();
    shape[1] = grid.num_blocks();
    shape[2] = grid.is_valid();
  }
  if (rank == grid.size() - 1) shape[3] = grid.block_rank();
}

/// The first ticket each warp's leader took, read back from its result.
long long aggregatedFirst[4];

/// The thread whose value a tile<16> shuffle gives thread t: shfl from rank
/// 9, shfl_down by 3, shfl_up by 4, shfl_xor with 5 (kinds 0 to 3); its own
/// where the source falls outside the tile.
unsigned shuffleSource(int kind, unsigned t) {
  const unsigned tileBase = t / 16 * 16, rank16 = t % 16;
  const unsigned sources[4] = {tileBase + 9, rank16 + 3 < 16 ? t + 3 : t, rank16 >= 4 ? t - 4 : t,
                               tileBase + (rank16 ^ 5)};
  return sources[kind];
}

/// The host's model of each case.
long long expectedCase(int c, unsigned t, unsigned threads) {
  const int v = valueOf(t);
  const unsigned tileBase = t / 16 * 16, rank16 = t % 16;
  auto at = [](unsigned u) { return valueOf(u); };
  auto fold = [&](unsigned base, unsigned size, int which) {
    long long result = at(base);
    for (unsigned u = base + 1; u < base + size; ++u)
      result = which == 0 ? result + at(u) : which == 1 ? (at(u) < result ? at(u) : result) : (at(u) > result ? at(u) : result);
    return result;
  };
  unsigned bits = 0;
  switch (c) {
  case BlockRank: return t;
  case BlockSize: return threads;
  case TileRank: return rank16;
  case TileMetaRank: return t / 16;
  case TileShfl:
  case TileShflDown:
  case TileShflUp:
  case TileShflXor: return at(shuffleSource(c - TileShfl, t));
  case WideShfl:
  case WideShflDown:
  case WideShflUp:
  case WideShflXor: return digest(wideOf(shuffleSource(c - WideShfl, t)));
  case TripleShfl:
  case TripleShflDown:
  case TripleShflUp:
  case TripleShflXor: return digest(tripleOf(shuffleSource(c - TripleShfl, t)));
  case TileBallot:
    for (unsigned r = 0; r < 16; ++r) bits |= (at(tileBase + r) > 0) << r;
    return bits;
  case TileAny:
    for (unsigned r = 0; r < 16; ++r) bits |= at(tileBase + r) > 45;
    return bits;
  case TileAll:
    bits = 1;
    for (unsigned r = 0; r < 16; ++r) bits &= at(tileBase + r) > -45;
    return bits;
  case TileMatchAny: {
    // Lanes of the tile with the same low bits, as lanes of the warp shifted to the tile's first.
    for (unsigned r = 0; r < 16; ++r) bits |= ((at(tileBase + r) & 3) == (v & 3)) << r;
    return bits;
  }
  case ReducePlus: return fold(tileBase, 16, 0);
  case ReduceLess: return fold(tileBase, 16, 1);
  case ReduceGreater: return fold(tileBase, 16, 2);
  case NestedRank: return t % 4;
  case NestedReduce: return fold(t / 4 * 4, 4, 0);
  case DynamicRank: return t % 8;
  case DynamicSize: return 8;
  case CoalescedSize:
  case CoalescedRank:
  case CoalescedFirst:
  case CoalescedBallot: {
    if (t % 3 != 1) return -1;
    const unsigned warpBase = t / 32 * 32;
    unsigned size = 0, rank = 0, first = 0;
    bool haveFirst = false;
    for (unsigned u = warpBase; u < warpBase + 32 && u < threads; ++u) {
      if (u % 3 != 1) continue;
      if (!haveFirst) first = u, haveFirst = true;
      if (u < t) ++rank;
      bits |= (at(u) > 0) << size;
      ++size;
    }
    const long long results[4] = {size, rank, at(first), bits};
    return results[c - CoalescedSize];
  }
  case AggregatedTicket: {
    // Warps take their tickets in any order, each a run of its ranks.
    if (t % 3 != 1) return -1;
    const long long rank = expectedCase(CoalescedRank, t, threads);
    return rank + aggregatedFirst[t / 32];
  }
  case BinaryPartition: {
    unsigned size = 0, rank = 0;
    for (unsigned r = 0; r < 16; ++r)
      if ((at(tileBase + r) > 0) == (v > 0)) size += 1, rank += tileBase + r < t;
    return size * 100 + rank;
  }
  case InclusiveScan:
  case ExclusiveScan: {
    long long sum = 0;
    for (unsigned u = t / 32 * 32; u < t; ++u) sum += at(u);
    return c == InclusiveScan ? sum + v : sum;
  }
  case BlockSyncNeighbour: return at((t + 1) % threads);
  case HelperTileNeighbour: return at(t / 64 * 64 + (t + 1) % 64);
  case CoalescedTile:
  case CoalescedTileFirst: {
    // Runs of four by rank among the warp's threads with t % 3 == 1.
    if (t % 3 != 1) return -1;
    const long long size = expectedCase(CoalescedSize, t, threads), rank = expectedCase(CoalescedRank, t, threads);
    const long long first = rank / 4 * 4, runSize = size - first < 4 ? size - first : 4;
    unsigned u = t / 32 * 32, seen = 0;
    while (u % 3 != 1 || seen++ != first) ++u;
    return c == CoalescedTile ? runSize * 100 + rank % 4 : at(u);
  }
  }
  return 0;
}

int main() {
  const unsigned threads = 128;
  long long* deviceOut;
  if (cudaMalloc(&deviceOut, threads * CaseCount * sizeof(long long)) != cudaSuccess) return 1;
  groups<<<1, threads>>>(deviceOut);
  static long long out[threads * CaseCount];
  if (cudaMemcpy(out, deviceOut, sizeof out, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  int failures = 0;
  // Each warp's first ticket is its leader's; together they must tile 0..n-1.
  auto leader = [](unsigned w) { return w * 32 + (1 + 3 - w * 32 % 3) % 3; };  // first of the warp with t % 3 == 1
  for (unsigned w = 0; w < threads / 32; ++w) aggregatedFirst[w] = out[leader(w) * CaseCount + AggregatedTicket];
  for (unsigned w = 0; w < threads / 32; ++w) {
    long long following = 0;
    for (unsigned other = 0; other < threads / 32; ++other)
      following += aggregatedFirst[other] < aggregatedFirst[w] ? expectedCase(CoalescedSize, leader(other), threads) : 0;
    if (aggregatedFirst[w] != following) {
      printf("warp %u took tickets from %lld, expected %lld\n", w, aggregatedFirst[w], following);
      ++failures;
    }
  }
  for (unsigned t = 0; t < threads; ++t)
    for (int c = 0; c < CaseCount; ++c) {
      const long long expected = expectedCase(c, t, threads);
      if (out[t * CaseCount + c] != expected) {
        if (failures < 20)
          printf("thread %u, %s: got %lld, expected %lld\n", t, caseNames[c], out[t * CaseCount + c], expected);
        ++failures;
      }
    }

  // The grid: a cooperative launch of more blocks than the simulated GPU
  // has compute threads, all of which must be resident to meet.
  const unsigned blocks = 40, blockThreads = 64;
  int* published;
  long long* sums;
  unsigned long long* shape;
  cudaMalloc(&published, blocks * sizeof(int));
  cudaMalloc(&sums, blocks * sizeof(long long));
  cudaMalloc(&shape, 4 * sizeof(unsigned long long));
  void* arguments[] = {&published, &sums, &shape};
  const cudaError_t launched =
      cudaLaunchCooperativeKernel((const void*)gridSums, dim3(blocks), dim3(blockThreads), arguments, 0, nullptr);
  long long gridResults[blocks];
  unsigned long long shapeResults[4];
  if (launched != cudaSuccess || cudaMemcpy(gridResults, sums, sizeof gridResults, cudaMemcpyDeviceToHost) != cudaSuccess ||
      cudaMemcpy(shapeResults, shape, sizeof shapeResults, cudaMemcpyDeviceToHost) != cudaSuccess) {
    printf("cooperative launch failed: %s\n", cudaGetErrorString(launched));
    return 1;
  }
  long long total = 0;
  for (unsigned b = 0; b < blocks; ++b) total += b * 10 + 1;
  for (unsigned b = 0; b < blocks; ++b)
    if (gridResults[b] != total * 1000 - (long long)blocks) {
      printf("grid.sync, block %u: got %lld, expected %lld\n", b, gridResults[b], total * 1000 - (long long)blocks);
      ++failures;
    }
  const unsigned long long expectedShape[4] = {blocks * blockThreads, blocks, 1, blocks - 1};
  const char* const shapeNames[4] = {"grid_group::size", "grid_group::num_blocks", "grid_group::is_valid",
                                     "grid_group::block_rank"};
  for (int i = 0; i < 4; ++i)
    if (shapeResults[i] != expectedShape[i]) {
      printf("%s: got %llu, expected %llu\n", shapeNames[i], shapeResults[i], expectedShape[i]);
      ++failures;
    }
  printf("cooperative groups: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
