// The cost of a captured call next to the same call run directly: host
// functions and fills on one stream, 1000 per batch, capture begin and end
// included.
#include <cuda_runtime_api.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "../bench_stream.h"
#include "../result_check.h"
#include "../same_run_baseline.h"

namespace {

using quorvane::bench::SameRunBaseline;
using quorvane::bench::benchStream;
using quorvane::bench::succeeded;

constexpr int batch = 1000;

void nothing(void*) {}

/// Runs `body` (false on a failure, which ends the benchmark) per iteration
/// and reports its wall time per call; 0 after a failure.
template <class Body> double nsPerCall(benchmark::State& state, Body&& body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!body()) return 0;
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations() * batch);
  const double perCall = state.iterations() ? ns / static_cast<double>(state.iterations() * batch) : 0;
  state.counters["nsPerCall"] = perCall;
  return perCall;
}

/// One capture of `batch` calls of `call` (which returns its result code),
/// the graph then destroyed; false on a failure.
template <class Call> bool capture(benchmark::State& state, cudaStream_t stream, Call&& call) {
  if (!succeeded(state, cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed), "cudaStreamBeginCapture"))
    return false;
  bool captured = true;
  for (int i = 0; i < batch && captured; ++i)
    captured = succeeded(state, call(), "a captured call");
  cudaGraph_t graph = nullptr;
  // Ended also after a failure, which leaves the stream out of capture.
  const cudaError_t ended = cudaStreamEndCapture(stream, &graph);
  if (!captured || !succeeded(state, ended, "cudaStreamEndCapture")) return false;
  return succeeded(state, cudaGraphDestroy(graph), "cudaGraphDestroy");
}

// Baseline: enqueued and run, waited for once per batch.
void hostFunctionUncaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  SameRunBaseline::record("host function", nsPerCall(state, [&] {
                            for (int i = 0; i < batch; ++i)
                              if (!succeeded(state, cudaLaunchHostFunc(stream, nothing, nullptr), "cudaLaunchHostFunc"))
                                return false;
                            return succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize");
                          }));
}
BENCHMARK(hostFunctionUncaptured)->UseRealTime();

void hostFunctionCaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  double perCall = nsPerCall(state, [&] {
    return capture(state, stream, [&] { return cudaLaunchHostFunc(stream, nothing, nullptr); });
  });
  state.counters["vsUncaptured"] = SameRunBaseline::ratio("host function", perCall);
}
BENCHMARK(hostFunctionCaptured)->UseRealTime();

/// A small device buffer for the fills, made once.
void* fillTarget() {
  static void* buffer = [] {
    void* made = nullptr;
    return cudaMalloc(&made, 256) == cudaSuccess ? made : nullptr;
  }();
  return buffer;
}

void fillUncaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  void* target = fillTarget();
  if (!target) return state.SkipWithError("no device memory");
  SameRunBaseline::record("fill", nsPerCall(state, [&] {
                            for (int i = 0; i < batch; ++i)
                              if (!succeeded(state, cudaMemsetAsync(target, i, 256, stream), "cudaMemsetAsync"))
                                return false;
                            return succeeded(state, cudaStreamSynchronize(stream), "cudaStreamSynchronize");
                          }));
}
BENCHMARK(fillUncaptured)->UseRealTime();

void fillCaptured(benchmark::State& state) {
  cudaStream_t stream = benchStream();
  void* target = fillTarget();
  if (!target) return state.SkipWithError("no device memory");
  int value = 0;
  double perCall = nsPerCall(state, [&] {
    return capture(state, stream, [&] { return cudaMemsetAsync(target, value++, 256, stream); });
  });
  state.counters["vsUncaptured"] = SameRunBaseline::ratio("fill", perCall);
}
BENCHMARK(fillCaptured)->UseRealTime();

} // namespace
