// Warp-synchronous code, which a GPU runs in lockstep within a warp: every
// lane loads before any lane stores, and stores before any loads on. Each
// case folds values in shared memory without a barrier between a lane's
// loads and its store (or with none at all), in the kernel or in a device
// function handed the shared array; the host folds them in order.
#include <cooperative_groups.h>
#include <cuda_runtime.h>

#include <stdio.h>

namespace cg = cooperative_groups;

constexpr int blockThreads = 64, blocks = 3;

enum Case {
  InPlaceButterfly,
  VectorButterfly,
  VolatileWarpSum,
  DivergentMinimum,
  IntegerButterfly,
  IntegerButterflyThroughPointer,
  VectorButterflyThroughPointer,
  IntegerButterflyThroughStoredPointer,
  CaseCount
};
const char* const caseNames[CaseCount] = {"in-place butterfly between tile syncs",
                                          "float3 butterfly in shared memory",
                                          "volatile warp sum",
                                          "divergent volatile minimum of a 16-thread group",
                                          "int butterfly between tile syncs",
                                          "int butterfly in a function handed the shared array",
                                          "float3 butterfly in a function handed the shared array",
                                          "int butterfly through a pointer to the shared array kept in memory"};

__host__ __device__ float valueOf(int i) { return (float)((i * 37 + 11) % 101 - 50); }

inline __device__ void operator+=(float3& a, float3 b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
}

/// Each 16-thread tile sums its values in place, as a texture compressor's
/// helpers do on the block's shared arrays: each step adds the partner's
/// partial sum.
template <typename T> __device__ __forceinline__ void sumInPlace(const T* values, T* sums, cg::thread_group tile) {
  const int i = threadIdx.x;
  sums[i] = values[i];
  cg::sync(tile);
  sums[i] += sums[i ^ 8];
  cg::sync(tile);
  sums[i] += sums[i ^ 4];
  cg::sync(tile);
  sums[i] += sums[i ^ 2];
  cg::sync(tile);
  sums[i] += sums[i ^ 1];
}

/// The same out of line, as a compiler keeps larger helpers: the accesses
/// then go through the pointers alone.
template <typename T>
__device__ __noinline__ void sumInPlaceOutOfLine(const T* values, T* sums, cg::thread_group tile) {
  sumInPlace(values, sums, tile);
}

/// The shared array reached through a pointer read from memory.
struct SharedView {
  int* sums;
};

__device__ __noinline__ void sumThroughView(const int* values, const SharedView* view, cg::thread_group tile) {
  sumInPlace(values, view->sums, tile);
}

__global__ void warpSynchronous(double* out) {
  __shared__ float sums[blockThreads];
  __shared__ float3 vectors[blockThreads];
  __shared__ float reduced[blockThreads];
  __shared__ float minima[blockThreads];
  __shared__ int integers[blockThreads];
  __shared__ int integerSums[blockThreads];
  __shared__ int integerSumsThroughPointer[blockThreads];
  __shared__ int integerSumsThroughView[blockThreads];
  __shared__ float3 colours[blockThreads];
  __shared__ float3 colourSums[blockThreads];
  const int t = threadIdx.x, g = blockIdx.x * blockThreads + t;
  const float v = valueOf(g);
  double* mine = out + g * CaseCount;
  // Each 16-thread group sums its values: each step adds the partner's
  // partial sum in place.
  cg::thread_group tile = cg::tiled_partition(cg::this_thread_block(), 16);
  sums[t] = v;
  vectors[t] = make_float3(v, 2 * v, -v);
  cg::sync(tile);
  for (int distance = 8; distance > 0; distance /= 2) {
    sums[t] += sums[t ^ distance];
    vectors[t].x += vectors[t ^ distance].x;
    vectors[t].y += vectors[t ^ distance].y;
    vectors[t].z += vectors[t ^ distance].z;
    cg::sync(tile);
  }
  mine[InPlaceButterfly] = sums[t];
  mine[VectorButterfly] = vectors[t].x + vectors[t].y * 1000.0 + vectors[t].z * 1000000.0;
  // The first warp sums the block's values with volatile accesses only.
  reduced[t] = v;
  __syncthreads();
  if (t < 32) {
    volatile float* r = reduced;
    r[t] += r[t + 32];
    r[t] += r[t + 16];
    r[t] += r[t + 8];
    r[t] += r[t + 4];
    r[t] += r[t + 2];
    r[t] += r[t + 1];
  }
  __syncthreads();
  mine[VolatileWarpSum] = reduced[0];
  // Each 16-thread group's least value, the lanes parting at each step;
  // the group meets before the others read the first lane's.
  volatile float* m = minima;
  const int base = t & ~15, lane = t & 15;
  m[t] = v;
  for (int distance = 8; distance > 0; distance /= 2)
    if (lane < distance && m[base + lane + distance] < m[base + lane]) m[base + lane] = m[base + lane + distance];
  cg::sync(tile);
  mine[DivergentMinimum] = m[base];
  // The same butterfly in the kernel and in a function handed the arrays.
  integers[t] = (int)v;
  colours[t] = make_float3(v, 2 * v, -v);
  __syncthreads();
  sumInPlace(integers, integerSums, tile);
  sumInPlaceOutOfLine(integers, integerSumsThroughPointer, tile);
  sumInPlaceOutOfLine(colours, colourSums, tile);
  const SharedView view = {integerSumsThroughView};
  sumThroughView(integers, &view, tile);
  cg::sync(tile);
  mine[IntegerButterfly] = integerSums[t];
  mine[IntegerButterflyThroughPointer] = integerSumsThroughPointer[t];
  mine[VectorButterflyThroughPointer] = colourSums[t].x + colourSums[t].y * 1000.0 + colourSums[t].z * 1000000.0;
  mine[IntegerButterflyThroughStoredPointer] = integerSumsThroughView[t];
}

double expectedCase(int c, int g) {
  const int block = g / blockThreads * blockThreads, group = g / 16 * 16;
  double sum = 0, least = 1e9;
  for (int i = group; i < group + 16; ++i) sum += valueOf(i), least = valueOf(i) < least ? valueOf(i) : least;
  switch (c) {
  case InPlaceButterfly:
  case IntegerButterfly:
  case IntegerButterflyThroughPointer:
  case IntegerButterflyThroughStoredPointer: return sum;
  case VectorButterfly:
  case VectorButterflyThroughPointer: return sum + 2 * sum * 1000 - sum * 1000000;
  case VolatileWarpSum: {
    double blockSum = 0;
    for (int i = block; i < block + blockThreads; ++i) blockSum += valueOf(i);
    return blockSum;
  }
  case DivergentMinimum: return least;
  }
  return 0;
}

int main() {
  double* deviceOut;
  const int outputs = blocks * blockThreads * CaseCount;
  if (cudaMalloc(&deviceOut, outputs * sizeof(double)) != cudaSuccess) return 1;
  warpSynchronous<<<blocks, blockThreads>>>(deviceOut);
  static double out[blocks * blockThreads * CaseCount];
  if (cudaMemcpy(out, deviceOut, sizeof out, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  int failures = 0;
  for (int g = 0; g < blocks * blockThreads; ++g)
    for (int c = 0; c < CaseCount; ++c)
      if (out[g * CaseCount + c] != expectedCase(c, g) && ++failures <= 12)
        printf("thread %d, %s: got %g, expected %g\n", g, caseNames[c], out[g * CaseCount + c], expectedCase(c, g));
  printf("warp-synchronous code: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
