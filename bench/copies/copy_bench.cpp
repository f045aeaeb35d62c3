// Copy throughput through the copy entry points as ratios to memcpy of the
// same size in the same run, and the host cost of small copies.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime_api.h>
#include <benchmark/benchmark.h>

#include "copy_test_memory.h"
#include "result_check.h"
#include "same_run_baseline.h"

namespace {

using quorvane::bench::SameRunBaseline;
using quorvane::bench::succeeded;
using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

constexpr std::int64_t MiB = 1 << 20;
/// The largest pageable copies are staged; from 1 MiB on they take the copy
/// kernel.
constexpr std::int64_t staged = MiB - 4096;

/// The raw baseline: memcpy between two host buffers.
void Memcpy(benchmark::State& state) {
  const std::int64_t bytes = state.range(0);
  std::vector<std::uint8_t> a(bytes, 1), b(bytes, 0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SameRunBaseline::record("memcpy" + std::to_string(bytes), state.iterations() * bytes / seconds);
  state.SetBytesProcessed(state.iterations() * bytes);
}

/// cudaMemcpy from `src` kind to `dst` kind; counters: bytes per second as a
/// ratio to memcpy of the same size.
void Copy(benchmark::State& state, MemoryKind dstKind, MemoryKind srcKind) {
  const std::int64_t bytes = state.range(0);
  TestMemory memory;
  void* dst = memory.allocate(dstKind, bytes);
  void* src = memory.allocate(srcKind, bytes);
  std::memset(src, 3, bytes);
  auto copyOnce = [&] {
    return succeeded(state, cudaMemcpy(dst, src, bytes, cudaMemcpyDefault), "cudaMemcpy") &&
           succeeded(state, cudaDeviceSynchronize(), "cudaDeviceSynchronize");
  };
  if (!copyOnce()) return;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!copyOnce()) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["vsMemcpy"] =
      SameRunBaseline::ratio("memcpy" + std::to_string(bytes), state.iterations() * bytes / seconds);
}

/// Host time per call of a 4-byte copy: the synchronous call's whole round
/// trip, and an asynchronous device-to-device enqueue.
void SmallCopyOverhead(benchmark::State& state, bool async) {
  TestMemory memory;
  void* a = memory.allocate(MemoryKind::device, 4096);
  void* b = memory.allocate(MemoryKind::device, 4096);
  std::uint32_t host = 0;
  cudaStream_t stream = nullptr;
  if (!succeeded(state, cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), "cudaStreamCreateWithFlags"))
    return;
  std::int64_t calls = 0;
  for (auto _ : state) {
    const bool ok = async ? succeeded(state, cudaMemcpyAsync(b, a, 4, cudaMemcpyDeviceToDevice, stream),
                                      "cudaMemcpyAsync") &&
                                (++calls % 256 != 0 ||
                                 succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize"))
                          : succeeded(state, cudaMemcpy(&host, a, 4, cudaMemcpyDeviceToHost), "cudaMemcpy");
    if (!ok) break;
  }
  succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize");
  cudaStreamDestroy(stream);
}

/// 4 KiB device-to-device copies on the SDMA engine, enqueued in bursts of
/// 256 and waited for: counter "copiesPerSecond" over the whole loop.
void SdmaCopyRate(benchmark::State& state) {
  constexpr std::size_t bytes = 4096;
  TestMemory memory;
  void* a = memory.allocate(MemoryKind::device, bytes);
  void* b = memory.allocate(MemoryKind::device, bytes);
  cudaStream_t stream = nullptr;
  if (!succeeded(state, cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), "cudaStreamCreateWithFlags"))
    return;
  std::int64_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!succeeded(state, cudaMemcpyAsync(b, a, bytes, cudaMemcpyDeviceToDevice, stream), "cudaMemcpyAsync") ||
        (++calls % 256 == 0 && !succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize")))
      break;
  if (!succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize")) {
    cudaStreamDestroy(stream);
    return;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["copiesPerSecond"] = static_cast<double>(state.iterations()) / seconds;
  state.SetBytesProcessed(state.iterations() * bytes);
  cudaStreamDestroy(stream);
}

} // namespace

BENCHMARK(Memcpy)->Arg(staged)->Arg(64 * MiB)->Arg(512 << 10)->UseRealTime();
BENCHMARK_CAPTURE(Copy, pageableH2D, MemoryKind::device, MemoryKind::pageable)->Arg(staged)->Arg(64 * MiB)->UseRealTime();
BENCHMARK_CAPTURE(Copy, pageableD2H, MemoryKind::pageable, MemoryKind::device)->Arg(staged)->Arg(64 * MiB)->UseRealTime();
BENCHMARK_CAPTURE(Copy, pinnedH2D, MemoryKind::device, MemoryKind::pinned)->Arg(64 * MiB)->UseRealTime();
BENCHMARK_CAPTURE(Copy, pinnedD2H, MemoryKind::pinned, MemoryKind::device)->Arg(64 * MiB)->UseRealTime();
// Below 1 MiB device-to-device copies go to the SDMA engine.
BENCHMARK_CAPTURE(Copy, deviceToDeviceSdma, MemoryKind::device, MemoryKind::device)->Arg(512 << 10)->UseRealTime();
// From 1 MiB on the copy kernel moves them.
BENCHMARK_CAPTURE(Copy, deviceToDeviceKernel, MemoryKind::device, MemoryKind::device)
    ->Arg(64 * MiB)
    ->UseRealTime();
BENCHMARK(SdmaCopyRate)->UseRealTime();
BENCHMARK_CAPTURE(SmallCopyOverhead, synchronousD2H, false)->UseRealTime();
BENCHMARK_CAPTURE(SmallCopyOverhead, asynchronousD2D, true)->UseRealTime();
