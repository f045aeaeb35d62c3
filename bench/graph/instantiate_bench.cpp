// Instantiation cost per node of executable graphs of host nodes, beside
// the same number of nodes instantiated as 10-node graphs in the same
// window, and the heap allocations per node.
#include <algorithm>
#include <memory>
#include <vector>


#include <benchmark/benchmark.h>

#include "engine/host_queue.h"
#include "engine/scheduler.h"
#include "graph/executable_graph.h"
#include "graph/node_kinds.h"
#include "hsa/hsa.h"
#include "layered_graph.h"
#include "run_benchmarks.h"
#include "same_run_baseline.h"

#include "counting_allocator.h"

namespace {

using quorvane::Template::Graph;
using quorvane::bench::threadCpuNs;

/// Host queues and a scheduler, torn down in a safe order.
struct Engine {
  Engine() {
    hostQueues = quorvane::Graph::createHostQueues(2);
    quorvane::Graph::SchedulerConfig config;
    for (auto& queue : hostQueues)
      config.hostQueues.push_back(queue.get());
    scheduler = std::make_unique<quorvane::Graph::Scheduler>(std::move(config));
  }
  ~Engine() {
    scheduler->shutdown();
    hostQueues.clear();
    scheduler.reset();
  }
  std::vector<std::unique_ptr<quorvane::Graph::HostQueue>> hostQueues;
  std::unique_ptr<quorvane::Graph::Scheduler> scheduler;
};

/// Made in main, between HSA's start and end.
Engine* engine = nullptr;

std::unique_ptr<Graph> layeredGraph(std::int64_t count) {
  auto graph = std::make_unique<Graph>();
  quorvane::bench::addLayers(*graph, count);
  return graph;
}

/// Times `makeOne(graph, stream)` per node of a layered graph of
/// state.range(0) nodes ("per_node", processor time), in turns with each
/// iteration the same number of nodes made as 10-node graphs:
/// "vsTenNodes" compares the two in the same window (goal: 1.5 at most).
/// The first runs are untimed: they grow the scheduler's node and event
/// pools (and the signals behind the events) to the graph's size; later
/// runs reuse them.
template <typename MakeOne>
void timePerNode(benchmark::State& state, MakeOne makeOne) {
  const std::int64_t nodes = state.range(0);
  auto graph = layeredGraph(nodes);
  auto small = layeredGraph(10);
  const std::int64_t smallRuns = std::max<std::int64_t>(nodes / 10, 1);
  char streamStandIn = 0;
  auto* stream = reinterpret_cast<quorvane::Stream*>(&streamStandIn);
  for (const Graph* warm : {graph.get(), small.get()}) {
    CUgraphExec_st exec(*warm, 0);
    benchmark::DoNotOptimize(exec.prepareLaunch(stream, *engine->scheduler).nodeCount);
  }
  double largeNs = 0;
  double smallNs = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t allocationsBefore = quorvane::bench::threadHeapAllocations;
    double start = threadCpuNs();
    makeOne(*graph, stream);
    largeNs += threadCpuNs() - start;
    allocations += quorvane::bench::threadHeapAllocations - allocationsBefore;
    state.PauseTiming();
    start = threadCpuNs();
    for (std::int64_t run = 0; run < smallRuns; ++run) makeOne(*small, stream);
    smallNs += threadCpuNs() - start;
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  const double perNode = largeNs / (iterations * static_cast<double>(nodes));
  const double smallPerNode = smallNs / (iterations * static_cast<double>(smallRuns * 10));
  state.counters["per_node"] = perNode;
  state.counters["tenNodesPerNode"] = smallPerNode;
  state.counters["vsTenNodes"] = smallPerNode > 0 ? perNode / smallPerNode : 0;
  state.counters["allocations_per_node"] = static_cast<double>(allocations) / (iterations * static_cast<double>(nodes));
}

/// Made, baked for the stream and given the work of a first launch (which
/// is dropped unlaunched), then destroyed.
void BM_InstantiatePerNode(benchmark::State& state) {
  timePerNode(state, [](const Graph& graph, quorvane::Stream* stream) {
    CUgraphExec_st exec(graph, 0);
    quorvane::StreamWork work = exec.prepareLaunch(stream, *engine->scheduler);
    benchmark::DoNotOptimize(work.nodeCount);
  });
}
BENCHMARK(BM_InstantiatePerNode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

/// Made and baked, then destroyed: the same without a launch's copies.
void BM_InstantiateAndBakePerNode(benchmark::State& state) {
  timePerNode(state, [](const Graph& graph, quorvane::Stream* stream) {
    CUgraphExec_st exec(graph, 0);
    benchmark::DoNotOptimize(exec.bake(stream, *engine->scheduler).get());
  });
}
BENCHMARK(BM_InstantiateAndBakePerNode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  if (hsa_init() != HSA_STATUS_SUCCESS) return 1;
  int status = 0;
  {
    Engine running;
    engine = &running;
    status = quorvane::bench::runBenchmarks(argc, argv);
    engine = nullptr;
  }
  hsa_shut_down();
  return status;
}
