// Host overhead of cudaMemsetAsync: the calling thread's time per call for a
// small SDMA fill of memory from cudaMalloc, beside the same fill node handed
// to the scheduler by hand (the raw baseline, measured first in the same
// run), and for a host fill of memory the runtime does not know.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "context/device.h"
#include "engine/scheduler.h"
#include "result_check.h"
#include "same_run_baseline.h"

namespace {

using quorvane::bench::SameRunBaseline;
using quorvane::bench::succeeded;

/// Calls between waits, so that queued work stays bounded.
constexpr int burst = 256;

/// A runtime allocation, as the application's fills target.
struct DeviceMemory {
  quorvane::Device* device = nullptr;
  void* pointer = nullptr;
  static constexpr std::uint64_t size = 1 << 16;

  DeviceMemory() {
    if (cudaMalloc(&pointer, size) != cudaSuccess) {
      pointer = nullptr;
      return;
    }
    device = quorvane::LibraryContext::get(false)->devices[0].get();
  }
  ~DeviceMemory() {
    if (pointer) cudaFree(pointer);
  }
  std::uint64_t address() const { return reinterpret_cast<std::uint64_t>(pointer); }
};

/// Times `call` (false on failure, which ends the benchmark) alone on every
/// iteration, waits with `drain` (the same) after every burst; returns the
/// mean nanoseconds per call, 0 after a failure.
template <typename Call, typename Drain> double timeCalls(benchmark::State& state, Call&& call, Drain&& drain) {
  int pending = 0;
  double seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    failed = !call();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (failed) break;
    if (++pending == burst) {
      if ((failed = !drain())) break;
      pending = 0;
    }
  }
  if (!failed) failed = !drain();
  return !failed && state.iterations() ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0;
}

/// Baseline: the SDMA fill node the memset builds, submitted straight to the
/// scheduler behind the previous one.
void rawDmaFillSubmit(benchmark::State& state) {
  DeviceMemory memory;
  if (!memory.pointer) return state.SkipWithError("no device memory");
  quorvane::Graph::Scheduler& scheduler = *quorvane::LibraryContext::get(false)->scheduler;
  quorvane::Graph::EventPtr last;
  const double perCall = timeCalls(
      state,
      [&] {
        quorvane::Graph::NodePtr node = scheduler.getNode();
        quorvane::Graph::FillNodeInfo& info = node->makeDmaFill();
        info.destination = memory.address();
        info.value = 0x5A5A5A5A;
        info.size = 4;
        node->device = memory.device;
        node->event = scheduler.getArmedEvent();
        if (last) node->dependencies.push_back({nullptr, last});
        last = node->event;
        scheduler.submit(std::move(node));
        return true;
      },
      [&] {
        if (last) last->wait();
        return succeeded(state, last && last->failure() ? last->failure()->code : cudaSuccess,
                         "the fill node");
      });
  if (perCall) SameRunBaseline::record("dmaFill", perCall);
}
BENCHMARK(rawDmaFillSubmit)->UseManualTime()->Iterations(20000);

/// cudaMemsetAsync of 4 bytes at `dst` on a non-blocking stream.
void memsetAsyncOf(benchmark::State& state, void* dst) {
  cudaStream_t stream = nullptr;
  if (!succeeded(state, cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), "cudaStreamCreateWithFlags"))
    return;
  const double perCall = timeCalls(
      state, [&] { return succeeded(state, cudaMemsetAsync(dst, 0x5A, 4, stream), "cudaMemsetAsync"); },
      [&] { return succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize"); });
  state.counters["vsRawFill"] = SameRunBaseline::ratio("dmaFill", perCall);
  cudaStreamDestroy(stream);
}

void memsetAsyncDevice(benchmark::State& state) {
  DeviceMemory memory;
  if (!memory.pointer) return state.SkipWithError("no device memory");
  memsetAsyncOf(state, memory.pointer);
}
BENCHMARK(memsetAsyncDevice)->UseManualTime()->Iterations(20000);

void memsetAsyncUnknownHostMemory(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(4096);
  memsetAsyncOf(state, buffer.data());
}
BENCHMARK(memsetAsyncUnknownHostMemory)->UseManualTime()->Iterations(20000);

} // namespace
