// cudaGraphExecUpdate of an executable graph of 1k host nodes from a graph
// of the same shape, and the instantiation it saves, per call.
#include <cuda_runtime_api.h>

#include <benchmark/benchmark.h>

#include "graph/template_graph.h"
#include "layered_graph.h"
#include "result_check.h"

namespace {

using quorvane::Template::Graph;
using quorvane::bench::succeeded;

// Creates an empty graph through the runtime and fills it, through its template view, with `count`
// host nodes in layers of four, so two calls give graphs of the same shape.
cudaGraph_t layeredGraph(std::int64_t count) {
  cudaGraph_t handle = nullptr;
  cudaGraphCreate(&handle, 0);
  quorvane::bench::addLayers(*Graph::fromHandle(handle), count);
  return handle;
}

void execUpdate(benchmark::State& state) {
  cudaGraph_t original = layeredGraph(state.range(0));
  // A second graph of the same shape: the update needs it to match the instantiated graph node for
  // node.
  cudaGraph_t replacement = layeredGraph(state.range(0));
  cudaGraphExec_t exec = nullptr;
  if (succeeded(state, cudaGraphInstantiate(&exec, original, 0), "cudaGraphInstantiate")) {
    cudaGraphExecUpdateResultInfo info{};
    // Each iteration rewrites `exec` from `replacement`; a failed update ends the loop early.
    for (auto _ : state)
      if (!succeeded(state, cudaGraphExecUpdate(exec, replacement, &info), "cudaGraphExecUpdate")) break;
    // Items are nodes, for example 1000 per iteration at Arg(1000).
    state.SetItemsProcessed(state.iterations() * state.range(0));
    cudaGraphExecDestroy(exec);
  }
  // Both graphs are destroyed whether or not instantiation succeeded.
  cudaGraphDestroy(replacement);
  cudaGraphDestroy(original);
}
BENCHMARK(execUpdate)->Arg(1000)->Unit(benchmark::kMicrosecond);

void instantiateAndDestroy(benchmark::State& state) {
  cudaGraph_t graph = layeredGraph(state.range(0));
  // What the update saves: a full instantiation and destruction of the same graph on every
  // iteration.
  for (auto _ : state) {
    cudaGraphExec_t exec = nullptr;
    if (!succeeded(state, cudaGraphInstantiate(&exec, graph, 0), "cudaGraphInstantiate") ||
        !succeeded(state, cudaGraphExecDestroy(exec), "cudaGraphExecDestroy"))
      break;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  cudaGraphDestroy(graph);
}
BENCHMARK(instantiateAndDestroy)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
