// Warm cudaMalloc/cudaFree pairs (goal: at most 200 ns per pair on one
// thread, and on eight threads at most 3 times the one-thread processor
// time, "vsOneThread") of 256 B, 64 KiB and 4 MiB, beside the registry's own
// allocate/free of the same sizes in the same run ("vsRegistry"): the entry
// points' share is the frames, the context lookup and cudaFree's wait for
// the idle context.
//
// Then warm cudaMallocAsync/cudaFreeAsync pairs of the same sizes on one
// thread (goal: at most twice the one-thread cudaMalloc/cudaFree pair,
// "vsMallocFree"). The pool keeps its blocks (release threshold at the
// maximum), so neither side commits memory; the frees run on a host queue,
// which the loop lets catch up every 4096 pairs outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "result_check.h"
#include "same_run_baseline.h"

#include "context/device.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"

namespace quorvane {
namespace {

using bench::succeeded;

std::string sizeName(const benchmark::State& state) { return std::to_string(state.range(0)); }

/// The registry's allocate/free through the device's size classes, as
/// cudaMalloc and cudaFree call them.
void registryBaseline(benchmark::State& state) {
  void* warm = nullptr;
  // The device's set-up.
  if (!succeeded(state, cudaMalloc(&warm, 16), "cudaMalloc") || !succeeded(state, cudaFree(warm), "cudaFree")) return;
  LibraryContext& library = *LibraryContext::get(true);
  DeviceAllocators& set = *library.devices.at(0)->allocators;
  const AllocatorSizeClasses classes{&set.allocator(AddressKind::DeviceSmall), 21,
                                     &set.allocator(AddressKind::DeviceMedium), 26};
  const auto size = static_cast<std::uint64_t>(state.range(0));
  AllocationRegistry& registry = *library.allocationRegistry;
  registry.free(registry.allocate(false, size, 16, classes, set.allocator(AddressKind::DeviceLarge)));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::uint64_t address = registry.allocate(false, size, 16, classes, set.allocator(AddressKind::DeviceLarge));
    benchmark::DoNotOptimize(address);
    registry.free(address);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  bench::SameRunBaseline::record("registry/" + sizeName(state), ns);
}
BENCHMARK(registryBaseline)->Arg(256)->Arg(64 << 10)->Arg(4 << 20);

void mallocFreePair(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  void* warm = nullptr;
  if (!succeeded(state, cudaMalloc(&warm, size), "cudaMalloc") || !succeeded(state, cudaFree(warm), "cudaFree")) return;
  {
    bench::ThreadCost cost(state, "mallocFree/" + sizeName(state));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      void* p = nullptr;
      if (!succeeded(state, cudaMalloc(&p, size), "cudaMalloc")) break;
      benchmark::DoNotOptimize(p);
      if (!succeeded(state, cudaFree(p), "cudaFree")) break;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.counters["vsRegistry"] = benchmark::Counter(bench::SameRunBaseline::ratio("registry/" + sizeName(state), ns),
                                                      benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(mallocFreePair)->Arg(256)->Arg(64 << 10)->Arg(4 << 20)->Threads(1)->Threads(8)->UseRealTime();

void mallocFreeAsyncPair(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  cudaStream_t stream = nullptr;
  cudaMemPool_t pool = nullptr;
  std::uint64_t keepAll = UINT64_MAX;
  void* warm = nullptr;
  if (cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) != cudaSuccess ||
      cudaDeviceGetDefaultMemPool(&pool, 0) != cudaSuccess ||
      cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &keepAll) != cudaSuccess ||
      cudaMallocAsync(&warm, size, stream) != cudaSuccess || cudaFreeAsync(warm, stream) != cudaSuccess ||
      cudaStreamSynchronize(stream) != cudaSuccess) {
    state.SkipWithError("stream-ordered allocation failed");
    return;
  }
  std::chrono::steady_clock::duration caughtUp{};
  std::uint64_t pairs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    void* p = nullptr;
    if (!succeeded(state, cudaMallocAsync(&p, size, stream), "cudaMallocAsync")) break;
    benchmark::DoNotOptimize(p);
    if (!succeeded(state, cudaFreeAsync(p, stream), "cudaFreeAsync")) break;
    if (++pairs % 4096 == 0) {
      const auto before = std::chrono::steady_clock::now();
      const cudaError_t synchronized = cudaStreamSynchronize(stream);
      caughtUp += std::chrono::steady_clock::now() - before;
      if (!succeeded(state, synchronized, "cudaStreamSynchronize")) break;
    }
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start - caughtUp).count() /
      static_cast<double>(state.iterations());
  succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize");
  cudaStreamDestroy(stream);
  state.counters["nsPerPair"] = ns;
  state.counters["vsMallocFree"] = bench::SameRunBaseline::ratio("mallocFree/" + sizeName(state) + "/wall", ns);
}
BENCHMARK(mallocFreeAsyncPair)->Arg(256)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

} // namespace
} // namespace quorvane
