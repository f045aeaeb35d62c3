// Steady-state graph launches against the same kernels launched one by one:
// host time per kernel of cudaGraphLaunch on a captured chain of N empty
// kernels, beside N launches on a stream measured in the same run, with the
// heap allocations of each steady launch. Only the launch calls are timed;
// the stream is drained between batches of at most 256 kernels, untimed (a
// 1000-node graph is one launch). The kernel is an empty
// twin registered for a stand-in descriptor. Run it with scripts/sim-run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <cuda_runtime_api.h>

#include "bench_stream.h"
#include "engine/stream.h"
#include "same_run_baseline.h"
#include "stand_in_kernel.h"

#include "counting_allocator.h"

using quorvane::bench::heapAllocations;
using quorvane::bench::threadHeapAllocations;
using quorvane::bench::SameRunBaseline;
using quorvane::bench::benchStream;
using quorvane::bench::standIn;

namespace {

/// Launches per batch before the stream is drained, untimed.
constexpr std::int64_t kernelsPerBatch = 256;

quorvane::Stream& streamOf(cudaStream_t handle) { return *reinterpret_cast<quorvane::Stream*>(handle); }

void launchStandIn(quorvane::Stream& stream) {
  quorvane::KernelCall call = standIn().call();
  stream.launchKernel(call, nullptr, 0, nullptr);
}

/// Runs `kernels` kernels per iteration, issued by `launch(count)` in calls
/// of at most `perCall` kernels (a graph launch issues all of them at once).
/// Only the calls are timed; the stream is drained, untimed, before a call
/// would take it past `kernelsPerBatch` kernels in flight. Reports the host
/// time per kernel ("nsPerKernel") and the heap allocations per iteration.
template <class Launch>
double perKernel(benchmark::State& state, std::int64_t kernels, std::int64_t perCall, Launch&& launch) {
  cudaStream_t stream = benchStream();
  // Warm: the first launches bake, fill pools and size per-thread buffers.
  for (int i = 0; i < 3; ++i)
    for (std::int64_t issued = 0; issued < kernels; issued += perCall) {
      launch(std::min(perCall, kernels - issued));
      cudaStreamSynchronize(stream);
    }
  double ns = 0;
  std::uint64_t allocations = 0, ownAllocations = 0;
  std::int64_t inFlight = 0;
  for (auto _ : state) {
    double iterationNs = 0;
    for (std::int64_t issued = 0; issued < kernels;) {
      const std::int64_t count = std::min(perCall, kernels - issued);
      if (inFlight != 0 && inFlight + count > kernelsPerBatch) {
        cudaStreamSynchronize(stream);
        inFlight = 0;
      }
      const std::uint64_t before = heapAllocations.load(std::memory_order_relaxed);
      const std::uint64_t ownBefore = threadHeapAllocations;
      const auto start = std::chrono::steady_clock::now();
      launch(count);
      const auto end = std::chrono::steady_clock::now();
      allocations += heapAllocations.load(std::memory_order_relaxed) - before;
      ownAllocations += threadHeapAllocations - ownBefore;
      iterationNs += std::chrono::duration<double, std::nano>(end - start).count();
      issued += count;
      inFlight += count;
    }
    ns += iterationNs;
    state.SetIterationTime(iterationNs * 1e-9);
  }
  cudaStreamSynchronize(stream);
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double nsPerKernel = ns / iterations / static_cast<double>(kernels);
  state.counters["nsPerKernel"] = nsPerKernel;
  // "allocations" is counted process-wide: what the scheduler and the
  // simulated GPU allocate meanwhile is included; "ownAllocations" is the
  // launching thread's alone.
  state.counters["allocations"] = static_cast<double>(allocations) / iterations;
  state.counters["ownAllocations"] = static_cast<double>(ownAllocations) / iterations;
  state.SetItemsProcessed(state.iterations() * kernels);
  return nsPerKernel;
}

/// Baseline: the N kernels launched one by one on the stream.
void streamLaunches(benchmark::State& state) {
  const std::int64_t kernels = state.range(0);
  quorvane::Stream& stream = streamOf(benchStream());
  const double ns = perKernel(state, kernels, kernelsPerBatch, [&](std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i)
      launchStandIn(stream);
  });
  SameRunBaseline::record("stream " + std::to_string(kernels), ns);
}
BENCHMARK(streamLaunches)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime();

/// Captures `count` calls of `issue(stream)` into a graph, instantiates it
/// and runs `perKernel` on its launches; the graph's figure per node, or a
/// negative value when the capture or the instantiation failed.
template <class Issue>
double capturedGraphLaunches(benchmark::State& state, std::int64_t count, Issue&& issue) {
  cudaStream_t stream = benchStream();
  cudaGraph_t graph = nullptr;
  cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed);
  for (std::int64_t i = 0; i < count; ++i)
    issue(stream);
  if (cudaStreamEndCapture(stream, &graph) != cudaSuccess) {
    state.SkipWithError("capture failed");
    return -1;
  }
  cudaGraphExec_t exec = nullptr;
  if (cudaGraphInstantiate(&exec, graph, 0) != cudaSuccess) {
    cudaGraphDestroy(graph);
    state.SkipWithError("instantiate failed");
    return -1;
  }
  const double ns = perKernel(state, count, count, [&](std::int64_t) { cudaGraphLaunch(exec, stream); });
  cudaGraphExecDestroy(exec);
  cudaGraphDestroy(graph);
  return ns;
}

/// The same N kernels captured into a chain and launched as one graph.
void graphLaunches(benchmark::State& state) {
  const std::int64_t kernels = state.range(0);
  const double ns =
      capturedGraphLaunches(state, kernels, [](cudaStream_t stream) { launchStandIn(streamOf(stream)); });
  if (ns >= 0) state.counters["vsStream"] = SameRunBaseline::ratio("stream " + std::to_string(kernels), ns);
}
BENCHMARK(graphLaunches)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime();

void nothing(void*) {}

/// A captured chain of N host functions launched as one graph: its steady
/// launches allocate nothing either ("ownAllocations").
void hostGraphLaunches(benchmark::State& state) {
  capturedGraphLaunches(state, state.range(0),
                        [](cudaStream_t stream) { cudaLaunchHostFunc(stream, nothing, nullptr); });
}
BENCHMARK(hostGraphLaunches)->Arg(10)->Arg(100)->UseManualTime();

} // namespace
