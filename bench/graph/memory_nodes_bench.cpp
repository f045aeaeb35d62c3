// Graphs with memory nodes: capturing N allocate/fill/free triples on one
// stream, and instantiating the captured graph, next to the same with three
// fills in place of each triple ("vsFills" is the ratio). The time per
// triple should stay flat as N grows.
#include <cuda_runtime_api.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "../bench_stream.h"
#include "../same_run_baseline.h"

namespace {

using quorvane::bench::SameRunBaseline;
using quorvane::bench::benchStream;

constexpr std::size_t fillSize = 256;

/// A device buffer for the fills of the baseline, made once.
void* fillTarget() {
  static void* buffer = [] {
    void* made = nullptr;
    return cudaMalloc(&made, fillSize) == cudaSuccess ? made : nullptr;
  }();
  return buffer;
}

/// Captures `triples` allocate/fill/free triples, or three fills each
/// without `memoryNodes`. Null after a failed call, which `state` reports.
cudaGraph_t capture(benchmark::State& state, std::int64_t triples, bool memoryNodes) {
  cudaStream_t stream = benchStream();
  auto failed = [&](cudaError_t result) {
    if (result == cudaSuccess) return false;
    state.SkipWithError(cudaGetErrorString(result));
    return true;
  };
  if (failed(cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed))) return nullptr;
  cudaError_t result = cudaSuccess;
  for (std::int64_t i = 0; i < triples && result == cudaSuccess; ++i) {
    if (memoryNodes) {
      void* pointer = nullptr;
      result = cudaMallocAsync(&pointer, fillSize, stream);
      if (result == cudaSuccess) result = cudaMemsetAsync(pointer, static_cast<int>(i), fillSize, stream);
      if (result == cudaSuccess) result = cudaFreeAsync(pointer, stream);
    } else {
      for (int fill = 0; fill < 3 && result == cudaSuccess; ++fill)
        result = cudaMemsetAsync(fillTarget(), fill, fillSize, stream);
    }
  }
  cudaGraph_t graph = nullptr;
  const cudaError_t ended = cudaStreamEndCapture(stream, &graph);
  if (failed(result) || failed(ended)) {
    if (graph) cudaGraphDestroy(graph);
    return nullptr;
  }
  return graph;
}

/// Milliseconds per iteration of `body`, reported with the time per triple.
template <class Body> double msPerGraph(benchmark::State& state, Body&& body) {
  double ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!body()) break;
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["msPerGraph"] = iterations ? ns / iterations / 1e6 : 0;
  state.counters["nsPerTriple"] = iterations ? ns / iterations / static_cast<double>(state.range(0)) : 0;
  return iterations ? ns / iterations : 0;
}

/// Capture begin to end and the graph's destruction.
void timeCapture(benchmark::State& state, bool memoryNodes) {
  const std::string baseline = "capture " + std::to_string(state.range(0));
  // Once untimed: the first capture of the program also sets the device up.
  if (cudaGraph_t warm = capture(state, 1, memoryNodes)) cudaGraphDestroy(warm);
  const double ns = msPerGraph(state, [&] {
    cudaGraph_t graph = capture(state, state.range(0), memoryNodes);
    if (!graph) return false;
    const cudaError_t destroyed = cudaGraphDestroy(graph);
    if (destroyed != cudaSuccess) state.SkipWithError(cudaGetErrorString(destroyed));
    return destroyed == cudaSuccess;
  });
  if (!memoryNodes)
    SameRunBaseline::record(baseline, ns);
  else
    state.counters["vsFills"] = SameRunBaseline::ratio(baseline, ns);
}

/// cudaGraphInstantiate and the executable graph's destruction, of one
/// graph captured beforehand.
void timeInstantiate(benchmark::State& state, bool memoryNodes) {
  const std::string baseline = "instantiate " + std::to_string(state.range(0));
  cudaGraph_t graph = capture(state, state.range(0), memoryNodes);
  if (!graph) return;
  // Once untimed: the first instantiation grows the pools later ones reuse.
  cudaGraphExec_t warm = nullptr;
  if (cudaGraphInstantiate(&warm, graph, 0) == cudaSuccess) cudaGraphExecDestroy(warm);
  const double ns = msPerGraph(state, [&] {
    cudaGraphExec_t exec = nullptr;
    cudaError_t result = cudaGraphInstantiate(&exec, graph, 0);
    if (result == cudaSuccess) result = cudaGraphExecDestroy(exec);
    if (result != cudaSuccess) state.SkipWithError(cudaGetErrorString(result));
    return result == cudaSuccess;
  });
  cudaGraphDestroy(graph);
  if (!memoryNodes)
    SameRunBaseline::record(baseline, ns);
  else
    state.counters["vsFills"] = SameRunBaseline::ratio(baseline, ns);
}

void BM_CaptureFills(benchmark::State& state) { timeCapture(state, false); }
void BM_CaptureMemoryTriples(benchmark::State& state) { timeCapture(state, true); }
void BM_InstantiateFills(benchmark::State& state) { timeInstantiate(state, false); }
void BM_InstantiateMemoryTriples(benchmark::State& state) { timeInstantiate(state, true); }

// Baselines first: each ratio reads the baseline of its size.
BENCHMARK(BM_CaptureFills)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureMemoryTriples)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstantiateFills)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstantiateMemoryTriples)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);

} // namespace
