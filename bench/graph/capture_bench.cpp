// The cost of a captured call next to the same call run directly: host
// functions and fills on one stream, 1000 per batch, capture begin and end
// included.
#include <cuda_runtime_api.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "../bench_stream.h"
#include "../same_run_baseline.h"

namespace {

using quorvane::bench::SameRunBaseline;
using quorvane::bench::benchStream;

constexpr int batch = 1000;

void nothing(void*) {}

/// Runs `body` per iteration and reports its wall time per call.
template <class Body> double nsPerCall(benchmark::State& state, Body&& body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    body();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations() * batch);
  const double perCall = state.iterations() ? ns / static_cast<double>(state.iterations() * batch) : 0;
  state.counters["nsPerCall"] = perCall;
  return perCall;
}

// Baseline: enqueued and run, waited for once per batch.
void hostFunctionUncaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  SameRunBaseline::record("host function", nsPerCall(state, [&] {
                            for (int i = 0; i < batch; ++i)
                              cudaLaunchHostFunc(stream, nothing, nullptr);
                            cudaStreamSynchronize(stream);
                          }));
}
BENCHMARK(hostFunctionUncaptured)->UseRealTime();

void hostFunctionCaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  double perCall = nsPerCall(state, [&] {
    cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed);
    for (int i = 0; i < batch; ++i)
      cudaLaunchHostFunc(stream, nothing, nullptr);
    cudaGraph_t graph = nullptr;
    cudaStreamEndCapture(stream, &graph);
    cudaGraphDestroy(graph);
  });
  state.counters["vsUncaptured"] = SameRunBaseline::ratio("host function", perCall);
}
BENCHMARK(hostFunctionCaptured)->UseRealTime();

/// A small device buffer for the fills, made once.
void* fillTarget() {
  static void* buffer = [] {
    void* made = nullptr;
    cudaMalloc(&made, 256);
    return made;
  }();
  return buffer;
}

void fillUncaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  void* target = fillTarget();
  SameRunBaseline::record("fill", nsPerCall(state, [&] {
                            for (int i = 0; i < batch; ++i)
                              cudaMemsetAsync(target, i, 256, stream);
                            cudaStreamSynchronize(stream);
                          }));
}
BENCHMARK(fillUncaptured)->UseRealTime();

void fillCaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  void* target = fillTarget();
  double perCall = nsPerCall(state, [&] {
    cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed);
    for (int i = 0; i < batch; ++i)
      cudaMemsetAsync(target, i, 256, stream);
    cudaGraph_t graph = nullptr;
    cudaStreamEndCapture(stream, &graph);
    cudaGraphDestroy(graph);
  });
  state.counters["vsUncaptured"] = SameRunBaseline::ratio("fill", perCall);
}
BENCHMARK(fillCaptured)->UseRealTime();

} // namespace
