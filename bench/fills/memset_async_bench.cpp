// Host overhead of cudaMemsetAsync: the calling thread's time per call for a
// small SDMA fill of device memory, beside the same fill node handed to the
// scheduler by hand (the raw baseline, measured first in the same run), and
// for a host fill of memory the runtime does not know.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "core/device.h"
#include "engine/scheduler.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "same_run_baseline.h"

namespace {

using quorvane::bench::SameRunBaseline;

/// Calls between waits, so that queued work stays bounded.
constexpr int burst = 256;

struct DeviceMemory {
  quorvane::Device* device = nullptr;
  std::uint64_t address = 0;
  static constexpr std::uint64_t size = 1 << 16;

  DeviceMemory() {
    quorvane::LibraryContext* library = quorvane::LibraryContext::get(true);
    if (library->getInitError() || library->devices.empty()) return;
    device = library->devices[0].get();
    device->lazyInitialize();
    address = device->allocators->allocator(quorvane::AddressKind::DeviceLarge).allocate(size, 4096);
  }
  ~DeviceMemory() {
    if (address) device->allocators->allocator(quorvane::AddressKind::DeviceLarge).free(address, size);
  }
};

/// Times `call` alone on every iteration, waits with `drain` after every
/// burst; returns the mean nanoseconds per call.
template <typename Call, typename Drain> double timeCalls(benchmark::State& state, Call&& call, Drain&& drain) {
  int pending = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (++pending == burst) {
      drain();
      pending = 0;
    }
  }
  drain();
  return state.iterations() ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0;
}

/// Baseline: the SDMA fill node the memset builds, submitted straight to the
/// scheduler behind the previous one.
void rawDmaFillSubmit(benchmark::State& state) {
  cudaSetDevice(0);
  DeviceMemory memory;
  if (!memory.address) return state.SkipWithError("no device");
  quorvane::Graph::Scheduler& scheduler = *quorvane::LibraryContext::get(false)->scheduler;
  quorvane::Graph::EventPtr last;
  const double perCall = timeCalls(
      state,
      [&] {
        quorvane::Graph::NodePtr node = scheduler.getNode();
        quorvane::Graph::FillNodeInfo& info = node->makeDmaFill();
        info.destination = memory.address;
        info.value = 0x5A5A5A5A;
        info.size = 4;
        node->device = memory.device;
        node->event = scheduler.getArmedEvent();
        if (last) node->dependencies.push_back({nullptr, last});
        last = node->event;
        scheduler.submit(std::move(node));
      },
      [&] {
        if (last) last->wait();
      });
  SameRunBaseline::record("dmaFill", perCall);
}
BENCHMARK(rawDmaFillSubmit)->UseManualTime()->Iterations(20000);

/// cudaMemsetAsync of 4 bytes at `dst` on a non-blocking stream.
void memsetAsyncOf(benchmark::State& state, void* dst) {
  cudaStream_t stream = nullptr;
  if (cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) != cudaSuccess) return state.SkipWithError("no stream");
  const double perCall = timeCalls(
      state, [&] { cudaMemsetAsync(dst, 0x5A, 4, stream); }, [&] { cudaStreamSynchronize(stream); });
  state.counters["vsRawFill"] = SameRunBaseline::ratio("dmaFill", perCall);
  cudaStreamDestroy(stream);
}

void memsetAsyncDevice(benchmark::State& state) {
  cudaSetDevice(0);
  DeviceMemory memory;
  if (!memory.address) return state.SkipWithError("no device");
  memsetAsyncOf(state, reinterpret_cast<void*>(memory.address));
}
BENCHMARK(memsetAsyncDevice)->UseManualTime()->Iterations(20000);

void memsetAsyncUnknownHostMemory(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(4096);
  memsetAsyncOf(state, buffer.data());
}
BENCHMARK(memsetAsyncUnknownHostMemory)->UseManualTime()->Iterations(20000);

} // namespace

BENCHMARK_MAIN();
