// The scheduler thread with host nodes: throughput of chained nodes from
// many threads, wake-up after an idle spell, and submit-to-wait latency.
// The raw baselines post the same work straight to host queues, without the
// scheduler in between, in the same run.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/host_queue.h"
#include "engine/scheduler.h"
#include "hsa/hsa.h"
#include "same_run_baseline.h"
#include "run_benchmarks.h"

namespace {

using namespace quorvane::Graph;

constexpr int submitterCount = 8;
constexpr int nodesPerSubmitter = 100000;

/// Host queues and a scheduler, torn down in a safe order.
struct Engine {
  explicit Engine(unsigned hostQueueCount = 4) {
    hostQueues = createHostQueues(hostQueueCount);
    SchedulerConfig config;
    for (auto& queue : hostQueues)
      config.hostQueues.push_back(queue.get());
    scheduler = std::make_unique<Scheduler>(std::move(config));
  }
  ~Engine() {
    scheduler->shutdown();
    hostQueues.clear();
    scheduler.reset();
  }
  std::vector<std::unique_ptr<HostQueue>> hostQueues;
  std::unique_ptr<Scheduler> scheduler;
};

/// Seconds for every submitter to build its own chain, as a stream does:
/// each node waits for the event of the one before.
double runChains(Scheduler& scheduler) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> submitters;
  for (int t = 0; t < submitterCount; ++t)
    submitters.emplace_back([&] {
      EventPtr previous;
      for (int i = 0; i < nodesPerSubmitter; ++i) {
        EventPtr next = scheduler.getArmedEvent();
        EventPtr waits[1] = {previous};
        scheduler.addEmptyNode({previous ? std::span<const EventPtr>(waits) : std::span<const EventPtr>(), next});
        previous = std::move(next);
      }
      previous->waitForSuccess();
    });
  for (std::thread& thread : submitters)
    thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Seconds for the same number of empty jobs posted straight to host
/// queues, two submitters per queue, each job completing an event.
double runRawJobs(std::vector<std::unique_ptr<HostQueue>>& queues, EventPool& events) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> submitters;
  for (int t = 0; t < submitterCount; ++t)
    submitters.emplace_back([&, t] {
      HostQueue& queue = *queues[static_cast<std::size_t>(t) % queues.size()];
      EventPtr last;
      for (int i = 0; i < nodesPerSubmitter; ++i) {
        last = events.get();
        last->arm();
        HostNodeInfo info;
        queue.add(info, {}, last);
      }
      last->waitForSuccess();
    });
  for (std::thread& thread : submitters)
    thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Chained nodes through the scheduler. Each iteration also runs the raw
/// baseline on host queues of its own, so that "vsRawHostQueue" (the
/// scheduler's nodes per second over the raw jobs per second; target 0.9
/// or more) compares both under the same load of the machine.
void BM_ChainedHostNodes(benchmark::State& state) {
  Engine engine;
  std::vector<std::unique_ptr<HostQueue>> rawQueues = createHostQueues(4);
  EventPool rawEvents;
  double chainSeconds = 0;
  double rawSeconds = 0;
  const Scheduler::Statistics before = engine.scheduler->getStatistics();
  for (auto _ : state) {
    rawSeconds += runRawJobs(rawQueues, rawEvents);
    const double seconds = runChains(*engine.scheduler);
    chainSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  for (auto& queue : rawQueues)
    queue->drain();
  const double nodes = static_cast<double>(state.iterations()) * submitterCount * nodesPerSubmitter;
  state.SetItemsProcessed(static_cast<std::int64_t>(nodes));
  state.counters["rawJobsPerSecond"] = nodes / rawSeconds;
  state.counters["vsRawHostQueue"] = rawSeconds / chainSeconds;
  // Nodes the scheduler chained onto the node before them at intake, and
  // its cycles, per node.
  const Scheduler::Statistics after = engine.scheduler->getStatistics();
  state.counters["chained"] = double(after.chained - before.chained) / nodes;
  state.counters["cycles"] = double(after.cycles - before.cycles) / nodes;
}
BENCHMARK(BM_ChainedHostNodes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

/// The baseline alone.
void BM_RawHostQueueJobs(benchmark::State& state) {
  std::vector<std::unique_ptr<HostQueue>> queues = createHostQueues(4);
  EventPool events;
  for (auto _ : state)
    state.SetIterationTime(runRawJobs(queues, events));
  for (auto& queue : queues)
    queue->drain();
  queues.clear();
  state.SetItemsProcessed(state.iterations() * submitterCount * nodesPerSubmitter);
}
BENCHMARK(BM_RawHostQueueJobs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

/// Submit to completion after 10 ms without work: the scheduler thread has
/// gone to sleep and must be woken.
void BM_WakeLatencyAfterIdle(benchmark::State& state) {
  Engine engine;
  Scheduler& scheduler = *engine.scheduler;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EventPtr done = scheduler.getArmedEvent();
    auto start = std::chrono::steady_clock::now();
    scheduler.addEmptyNode({{}, done});
    done->waitForSuccess();
    auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}
BENCHMARK(BM_WakeLatencyAfterIdle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

/// Submit to the return of the wait on the completion event, back to back,
/// in turns with the same round trip through a host queue alone (the
/// baseline): "vsRawHostQueue" is the ratio of the medians (goal: 3 at
/// most).
void BM_CompletionWaitLatency(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Engine engine;
  Scheduler& scheduler = *engine.scheduler;
  HostQueue queue;
  quorvane::bench::PairedTimes times("completionWait", "rawHostQueue");
  const std::uint64_t sleepsBefore = scheduler.getStatistics().sleeps;
  for (auto _ : state) {
    EventPtr done = scheduler.getArmedEvent();
    auto start = Clock::now();
    scheduler.addEmptyNode({{}, done});
    done->waitForSuccess();
    times.addMeasured(Clock::now() - start);
    done = scheduler.getArmedEvent();
    start = Clock::now();
    HostNodeInfo info;
    queue.add(info, {}, done);
    done->waitForSuccess();
    times.addBaseline(Clock::now() - start);
  }
  queue.drain();
  times.report(state);
  // Times the scheduler thread went to sleep, per round trip.
  state.counters["sleeps"] = benchmark::Counter(double(scheduler.getStatistics().sleeps - sleepsBefore),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CompletionWaitLatency)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  if (hsa_init() != HSA_STATUS_SUCCESS) return 1;
  const int status = quorvane::bench::runBenchmarks(argc, argv);
  hsa_shut_down();
  return status;
}
