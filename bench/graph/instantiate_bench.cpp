// Instantiation cost per node of executable graphs of host nodes.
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

namespace {

using quorvane::Template::Graph;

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
/// state.range(0) nodes. The first run is untimed: it grows the scheduler's
/// node and event pools (and the signals behind the events) to the graph's
/// size; later runs reuse them.
template <typename MakeOne>
void timePerNode(benchmark::State& state, MakeOne makeOne) {
  auto graph = layeredGraph(state.range(0));
  char streamStandIn = 0;
  auto* stream = reinterpret_cast<quorvane::Stream*>(&streamStandIn);
  {
    CUgraphExec_st warm(*graph, 0);
    benchmark::DoNotOptimize(warm.prepareLaunch(stream, *engine->scheduler).nodeCount);
  }
  for (auto _ : state)
    makeOne(*graph, stream);
  state.counters["per_node"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
BENCHMARK(BM_InstantiatePerNode)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

/// Made and baked, then destroyed: the same without a launch's copies.
void BM_InstantiateAndBakePerNode(benchmark::State& state) {
  timePerNode(state, [](const Graph& graph, quorvane::Stream* stream) {
    CUgraphExec_st exec(graph, 0);
    benchmark::DoNotOptimize(exec.bake(stream, *engine->scheduler).get());
  });
}
BENCHMARK(BM_InstantiateAndBakePerNode)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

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
