// Steady-state graph launches against the same kernels launched one by one:
// host time per kernel of cudaGraphLaunch on a captured chain of N empty
// kernels, beside the same N kernels launched on the stream in turns with
// it, with the heap allocations of each steady launch. Only the launch calls are timed;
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
#include "stand_in_kernel.h"

#include "counting_allocator.h"
#include "result_check.h"

using quorvane::bench::heapAllocations;
using quorvane::bench::threadHeapAllocations;
using quorvane::bench::benchStream;
using quorvane::bench::standIn;
using quorvane::bench::succeeded;

namespace {

/// Launches per batch before the stream is drained, untimed.
constexpr std::int64_t kernelsPerBatch = 256;

quorvane::Stream& streamOf(cudaStream_t handle) { return *reinterpret_cast<quorvane::Stream*>(handle); }

/// Throws the runtime's error when the launch fails.
void launchStandIn(quorvane::Stream& stream) {
  quorvane::KernelCall call = standIn().call();
  stream.launchKernel(call, nullptr, 0, nullptr);
}

/// Times launches on the bench stream: `kernels` kernels per round, issued
/// by `launch(count)` (which returns its result code) in calls of at most
/// `perCall` kernels (a graph launch issues all of them at once). Only the
/// calls are timed; the stream is drained, untimed, before a call would take
/// it past `kernelsPerBatch` kernels in flight (counted in `inFlight`, which
/// launches measured in turns share). Counts the heap allocations made
/// meanwhile. The first failed launch or drain ends the benchmark.
class TimedLaunches {
public:
  TimedLaunches(benchmark::State& state, std::int64_t kernels, std::int64_t perCall, std::int64_t& inFlight)
      : state(state), kernels(kernels), perCall(perCall), inFlight(inFlight) {}

  /// Untimed: the first launches bake, fill pools and size per-thread
  /// buffers. False when a launch failed.
  template <class Launch>
  bool warm(Launch&& launch) {
    for (int i = 0; i < 3; ++i)
      for (std::int64_t issued = 0; issued < kernels; issued += perCall)
        if (!succeeded(state, launch(std::min(perCall, kernels - issued)), "launch") || !drain()) return false;
    inFlight = 0;
    return true;
  }

  /// One round; returns its host time in nanoseconds, or a negative figure
  /// when a launch failed.
  template <class Launch>
  double round(Launch&& launch) {
    double roundNs = 0;
    for (std::int64_t issued = 0; issued < kernels;) {
      const std::int64_t count = std::min(perCall, kernels - issued);
      if (inFlight != 0 && inFlight + count > kernelsPerBatch) {
        if (!drain()) return -1;
        inFlight = 0;
      }
      const std::uint64_t before = heapAllocations.load(std::memory_order_relaxed);
      const std::uint64_t ownBefore = threadHeapAllocations;
      const auto start = std::chrono::steady_clock::now();
      const cudaError_t result = launch(count);
      const auto end = std::chrono::steady_clock::now();
      if (!succeeded(state, result, "launch")) return -1;
      allocations += heapAllocations.load(std::memory_order_relaxed) - before;
      ownAllocations += threadHeapAllocations - ownBefore;
      roundNs += std::chrono::duration<double, std::nano>(end - start).count();
      issued += count;
      inFlight += count;
    }
    ns += roundNs;
    ++rounds;
    return roundNs;
  }

  /// Warms up, then times one round per iteration of the benchmark's loop,
  /// each its iteration time, and reports.
  template <class Launch>
  void timeRounds(Launch&& launch) {
    if (!warm(launch)) return;
    for (auto _ : state) {
      const double roundNs = round(launch);
      if (roundNs < 0) return;
      state.SetIterationTime(roundNs * 1e-9);
    }
    if (drain()) report(state);
  }

  bool drain() { return succeeded(state, cudaStreamSynchronize(benchStream()), "cudaStreamSynchronize"); }

  /// Host time per kernel over every round so far.
  double nsPerKernel() const { return ns / static_cast<double>(std::max<std::int64_t>(rounds, 1) * kernels); }

  /// Reports the figures per kernel ("nsPerKernel") and per round.
  void report(benchmark::State& state) const {
    const double perRound = static_cast<double>(std::max<std::int64_t>(rounds, 1));
    state.counters["nsPerKernel"] = nsPerKernel();
    // "allocations" is counted process-wide: what the scheduler and the
    // simulated GPU allocate meanwhile is included; "ownAllocations" is the
    // launching thread's alone.
    state.counters["allocations"] = static_cast<double>(allocations) / perRound;
    state.counters["ownAllocations"] = static_cast<double>(ownAllocations) / perRound;
    state.SetItemsProcessed(rounds * kernels);
  }

private:
  benchmark::State& state;
  std::int64_t kernels;
  std::int64_t perCall;
  std::int64_t& inFlight;
  std::int64_t rounds = 0;
  double ns = 0;
  std::uint64_t allocations = 0;
  std::uint64_t ownAllocations = 0;
};

/// Launches one kernel at a time on the stream, `count` times; a failure
/// throws.
cudaError_t launchOneByOne(std::int64_t count) {
  quorvane::Stream& stream = streamOf(benchStream());
  for (std::int64_t i = 0; i < count; ++i)
    launchStandIn(stream);
  return cudaSuccess;
}

/// Baseline: the N kernels launched one by one on the stream.
void streamLaunches(benchmark::State& state) {
  std::int64_t inFlight = 0;
  TimedLaunches(state, state.range(0), kernelsPerBatch, inFlight).timeRounds(launchOneByOne);
}
BENCHMARK(streamLaunches)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->MinTime(0.05);

/// An executable graph of `count` calls of `issue(stream)` captured on the
/// bench stream; null (and the benchmark skipped) when that failed.
struct CapturedGraph {
  template <class Issue>
  CapturedGraph(benchmark::State& state, std::int64_t count, Issue&& issue) {
    cudaStream_t stream = benchStream();
    if (!succeeded(state, cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed), "cudaStreamBeginCapture"))
      return;
    bool issued = true;
    for (std::int64_t i = 0; i < count && issued; ++i)
      issued = succeeded(state, issue(stream), "a captured call");
    if (!succeeded(state, cudaStreamEndCapture(stream, &graph), "cudaStreamEndCapture") || !issued) return;
    if (!succeeded(state, cudaGraphInstantiate(&exec, graph, 0), "cudaGraphInstantiate")) exec = nullptr;
  }
  ~CapturedGraph() {
    if (exec) cudaGraphExecDestroy(exec);
    if (graph) cudaGraphDestroy(graph);
  }
  cudaError_t launch(std::int64_t) const { return cudaGraphLaunch(exec, benchStream()); }

  cudaGraph_t graph = nullptr;
  cudaGraphExec_t exec = nullptr;
};

/// The same N kernels captured into a chain and launched as one graph. Each
/// iteration also launches the N kernels one by one, untimed for the
/// benchmark's own figure, in turns with the graph (graph first, then the
/// stream first): "vsStream" divides the graph's time by that of the
/// stream launches made in the same window, so that the machine's state
/// changing over the run moves both.
void graphLaunches(benchmark::State& state) {
  const std::int64_t kernels = state.range(0);
  CapturedGraph captured(state, kernels, [](cudaStream_t stream) {
    launchStandIn(streamOf(stream));
    return cudaSuccess;
  });
  if (!captured.exec) return;
  auto launchGraph = [&](std::int64_t count) { return captured.launch(count); };
  std::int64_t inFlight = 0;
  TimedLaunches graph(state, kernels, kernels, inFlight), oneByOne(state, kernels, kernelsPerBatch, inFlight);
  if (!graph.warm(launchGraph) || !oneByOne.warm(launchOneByOne)) return;
  bool graphFirst = true;
  for (auto _ : state) {
    double graphNs = 0;
    double streamNs = 0;
    if (graphFirst) {
      graphNs = graph.round(launchGraph);
      if (graphNs >= 0) streamNs = oneByOne.round(launchOneByOne);
    } else {
      streamNs = oneByOne.round(launchOneByOne);
      if (streamNs >= 0) graphNs = graph.round(launchGraph);
    }
    if (graphNs < 0 || streamNs < 0) return;
    graphFirst = !graphFirst;
    state.SetIterationTime(graphNs * 1e-9);
  }
  if (!graph.drain()) return;
  graph.report(state);
  state.counters["streamNsPerKernel"] = oneByOne.nsPerKernel();
  state.counters["vsStream"] = graph.nsPerKernel() / oneByOne.nsPerKernel();
}
// Each iteration also waits for the simulated GPU to run 2N kernels: a
// short timed budget keeps the run to seconds.
BENCHMARK(graphLaunches)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->MinTime(0.02);

void nothing(void*) {}

/// A captured chain of N host functions launched as one graph: its steady
/// launches allocate nothing either ("ownAllocations").
void hostGraphLaunches(benchmark::State& state) {
  const std::int64_t nodes = state.range(0);
  CapturedGraph captured(state, nodes,
                         [](cudaStream_t stream) { return cudaLaunchHostFunc(stream, nothing, nullptr); });
  if (!captured.exec) return;
  auto launchGraph = [&](std::int64_t count) { return captured.launch(count); };
  std::int64_t inFlight = 0;
  TimedLaunches(state, nodes, nodes, inFlight).timeRounds(launchGraph);
}
BENCHMARK(hostGraphLaunches)->Arg(10)->Arg(100)->UseManualTime();

} // namespace
