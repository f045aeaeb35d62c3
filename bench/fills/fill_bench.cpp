// Fill throughput of device memory through cudaMemset (8-bit) and
// cudaMemsetD32 (32-bit pattern) as ratios to memset of the same size in the
// same run ("vsMemset"). Run it with scripts/sim-run.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <benchmark/benchmark.h>

#include "result_check.h"
#include "same_run_baseline.h"

namespace {

using quorvane::bench::SameRunBaseline;
using quorvane::bench::succeeded;

constexpr std::int64_t MiB = 1 << 20;

/// The raw baseline: memset of a host buffer.
void Memset(benchmark::State& state) {
  const std::int64_t bytes = state.range(0);
  std::vector<std::uint8_t> buffer(bytes, 1);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memset(buffer.data(), static_cast<int>(state.iterations() & 0xFF), bytes);
    benchmark::DoNotOptimize(buffer.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SameRunBaseline::record("memset" + std::to_string(bytes), state.iterations() * bytes / seconds);
  state.SetBytesProcessed(state.iterations() * bytes);
}

/// A synchronous fill of `bytes` of device memory per iteration, by `fill`
/// (which returns its result code).
template <typename Fill> void fillDevice(benchmark::State& state, Fill fill) {
  const std::int64_t bytes = state.range(0);
  void* device = nullptr;
  if (!succeeded(state, cudaMalloc(&device, bytes), "cudaMalloc")) return;
  // The fill's own result, then the device's: a failure of the work itself
  // shows at the synchronize.
  auto fillOnce = [&] {
    return succeeded(state, fill(device, bytes), "the fill") &&
           succeeded(state, cudaDeviceSynchronize(), "cudaDeviceSynchronize");
  };
  if (!fillOnce()) {
    cudaFree(device);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!fillOnce()) {
      cudaFree(device);
      return;
    }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["vsMemset"] =
      SameRunBaseline::ratio("memset" + std::to_string(bytes), state.iterations() * bytes / seconds);
  cudaFree(device);
}

void Memset8(benchmark::State& state) {
  fillDevice(state, [](void* device, std::int64_t bytes) { return cudaMemset(device, 0x5A, bytes); });
}

void MemsetD32(benchmark::State& state) {
  fillDevice(state, [](void* device, std::int64_t bytes) {
    return cuMemsetD32_v2(reinterpret_cast<CUdeviceptr>(device), 0x12345678, bytes / 4);
  });
}

} // namespace

BENCHMARK(Memset)->Arg(64 * MiB)->UseRealTime();
BENCHMARK(Memset8)->Arg(64 * MiB)->UseRealTime();
BENCHMARK(MemsetD32)->Arg(64 * MiB)->UseRealTime();
