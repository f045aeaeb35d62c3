// Thread-items per second of kernels run as CPU twins on the simulated GPU:
// a barrier-free kernel (its items run in a plain loop), a __syncthreads
// kernel and a warp-shuffle kernel (their items run as fibers, meeting at
// each barrier or shuffle), each on one compute thread and on all,
// beside the same loop body compiled for the host. Two more run the first
// two kernels' bodies in a device function handed pointers: to the
// kernel's arguments, which cannot address shared memory (a plain loop
// still), and to the shared array, whose accesses the lanes of a warp
// take in step. "vsHostLoop" is a twin
// item's cost as a multiple of one iteration of that host loop, measured
// earlier in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "same_run_baseline.h"

namespace {

constexpr int itemCount = 1 << 22;
constexpr int blockSize = 256;

__host__ __device__ inline float body(float x, float y, float a) { return a * x + y; }

__global__ void barrierFree(const float* x, float* y, float a, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = body(x[i], y[i], a);
}

__global__ void withBarrier(const float* x, float* y, float a, int n) {
  __shared__ float tile[blockSize];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  tile[threadIdx.x] = i < n ? x[i] : 0.0f;
  __syncthreads();
  if (i < n) y[i] = body(tile[blockDim.x - 1 - threadIdx.x], y[i], a);
}

/// Each item takes its neighbour lane's x: the lanes of each warp meet.
__global__ void withShuffle(const float* x, float* y, float a, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const float neighbours = __shfl_xor_sync(0xFFFFFFFFu, i < n ? x[i] : 0.0f, 1);
  if (i < n) y[i] = body(neighbours, y[i], a);
}

/// Out of line, as larger helpers stay: the accesses go through its
/// parameters alone.
__device__ __noinline__ void scaleAt(int i, const float* x, float* y, float a, int n) {
  if (i < n) y[i] = body(x[i], y[i], a);
}

__global__ void throughHelper(const float* x, float* y, float a, int n) {
  scaleAt(blockIdx.x * blockDim.x + threadIdx.x, x, y, a, n);
}

__global__ void sharedThroughHelper(const float* x, float* y, float a, int n) {
  __shared__ float tile[blockSize];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  tile[threadIdx.x] = i < n ? x[i] : 0.0f;
  __syncthreads();
  scaleAt(threadIdx.x, tile, y + blockIdx.x * blockDim.x, a, n - blockIdx.x * blockDim.x);
}

enum class Kernel { barrierFree, syncthreads, shuffle, helper, sharedHelper };

struct Buffers {
  float* x = nullptr;
  float* y = nullptr;
  Buffers() {
    if (cudaMallocManaged(&x, itemCount * sizeof(float)) != cudaSuccess ||
        cudaMallocManaged(&y, itemCount * sizeof(float)) != cudaSuccess) {
      fprintf(stderr, "twin_items_bench: cannot allocate\n");
      exit(1);
    }
    for (int i = 0; i < itemCount; ++i) x[i] = y[i] = static_cast<float>(i % 7);
  }
};

Buffers& buffers() {
  static Buffers instance;
  return instance;
}

void report(benchmark::State& state) {
  const double items = static_cast<double>(state.iterations()) * itemCount;
  state.counters["items/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
  state.counters["nsPerItem"] =
      benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// The simulated GPU's control, found in its loaded runtime.
void limitComputeThreads(unsigned threads) {
  static const auto limit = reinterpret_cast<void (*)(unsigned)>(dlsym(RTLD_DEFAULT, "qvsimSetComputeThreadLimit"));
  if (limit == nullptr) {
    fprintf(stderr, "twin_items_bench: run it on the simulated GPU (scripts/sim-run)\n");
    exit(1);
  }
  limit(threads);
}

void hostLoop(benchmark::State& state) {
  Buffers& b = buffers();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < itemCount; ++i) b.y[i] = body(b.x[i], b.y[i], 1.0001f);
    benchmark::ClobberMemory();
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  quorvane::bench::SameRunBaseline::record("hostItem", ns / (static_cast<double>(state.iterations()) * itemCount));
  report(state);
}

template <Kernel kernel> void twin(benchmark::State& state) {
  Buffers& b = buffers();
  const unsigned threads =
      state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<unsigned>(state.range(0));
  limitComputeThreads(threads);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (kernel == Kernel::barrierFree)
      barrierFree<<<itemCount / blockSize, blockSize>>>(b.x, b.y, 1.0001f, itemCount);
    else if (kernel == Kernel::syncthreads)
      withBarrier<<<itemCount / blockSize, blockSize>>>(b.x, b.y, 1.0001f, itemCount);
    else if (kernel == Kernel::shuffle)
      withShuffle<<<itemCount / blockSize, blockSize>>>(b.x, b.y, 1.0001f, itemCount);
    else if (kernel == Kernel::helper)
      throughHelper<<<itemCount / blockSize, blockSize>>>(b.x, b.y, 1.0001f, itemCount);
    else
      sharedThroughHelper<<<itemCount / blockSize, blockSize>>>(b.x, b.y, 1.0001f, itemCount);
    if (cudaGetLastError() != cudaSuccess || cudaDeviceSynchronize() != cudaSuccess) {
      state.SkipWithError("launch failed");
      break;
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double perItem = ns / (static_cast<double>(state.iterations()) * itemCount);
  state.counters["threads"] = threads;
  state.counters["vsHostLoop"] = quorvane::bench::SameRunBaseline::ratio("hostItem", perItem);
  report(state);
}

}  // namespace

BENCHMARK(hostLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: compute threads (0: one per host core).
BENCHMARK(twin<Kernel::barrierFree>)->Name("barrierFree")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(twin<Kernel::syncthreads>)->Name("syncthreads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(twin<Kernel::shuffle>)->Name("shuffle")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(twin<Kernel::helper>)->Name("helper")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(twin<Kernel::sharedHelper>)
    ->Name("sharedHelper")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
