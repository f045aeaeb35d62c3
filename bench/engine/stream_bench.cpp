// Streams and events through the CUDA entry points, each beside a raw
// baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>
#include <veldo/stream.h>

#include "foundation/job_queue_thread.h"
#include "context/device.h"
#include "engine/scheduler.h"

#include "counting_allocator.h"
#include "result_check.h"
#include "same_run_baseline.h"

using quorvane::bench::heapAllocations;
using quorvane::bench::succeeded;

namespace {

constexpr int chainLength = 100000;

void recordAndQueryOnIdleStream(benchmark::State& state) {
  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
  if (cudaStreamCreate(&stream) != cudaSuccess || cudaEventCreate(&event) != cudaSuccess)
    return state.SkipWithError("no stream");
  std::uint64_t before = heapAllocations.load();
  for (auto _ : state) {
    if (!succeeded(state, cudaEventRecord(event, stream), "cudaEventRecord")) break;
    // Not ready is an answer: the record may still be in flight.
    const cudaError_t queried = cudaEventQuery(event);
    if (!succeeded(state, queried == cudaErrorNotReady ? cudaSuccess : queried, "cudaEventQuery")) break;
  }
  state.counters["allocations"] =
      benchmark::Counter(double(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
  cudaEventDestroy(event);
  cudaStreamDestroy(stream);
}
BENCHMARK(recordAndQueryOnIdleStream);

/// A barrier on the stream, then `event` recorded and synchronized; false
/// (the benchmark ended) on a failure.
bool fenceRecordSynchronize(benchmark::State& state, cudaStream_t stream, cudaEvent_t event) {
  veldo::Hsa::enqueueStreamMemoryFence(stream, HSA_FENCE_SCOPE_NONE, {0}, {0});
  return succeeded(state, cudaEventRecord(event, stream), "cudaEventRecord") &&
         succeeded(state, cudaEventSynchronize(event), "cudaEventSynchronize");
}

/// A barrier on the device's compute queue, recorded and synchronized.
void eventSynchronizeAfterBarrier(benchmark::State& state) {
  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
  if (cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) != cudaSuccess ||
      cudaEventCreateWithFlags(&event, cudaEventDisableTiming) != cudaSuccess)
    return state.SkipWithError("no stream");
  for (auto _ : state)
    if (!fenceRecordSynchronize(state, stream, event)) break;
  cudaEventDestroy(event);
  cudaStreamDestroy(stream);
}
BENCHMARK(eventSynchronizeAfterBarrier)->UseRealTime();

/// The same with a timing event, whose record adds a host marker (the
/// completion is a host store, not the packet processor's), in turns with
/// an untimed one on the same stream: "vsUntimed" is the ratio of the
/// medians (goal: 3 at most).
void timedEventSynchronizeAfterBarrier(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  cudaStream_t stream = nullptr;
  cudaEvent_t timed = nullptr;
  cudaEvent_t untimed = nullptr;
  if (cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) != cudaSuccess ||
      cudaEventCreate(&timed) != cudaSuccess ||
      cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming) != cudaSuccess)
    return state.SkipWithError("no stream");
  quorvane::Graph::Scheduler& scheduler = *quorvane::LibraryContext::get(true)->scheduler;
  auto before = scheduler.getStatistics();
  quorvane::bench::PairedTimes times("timed", "untimed");
  for (auto _ : state) {
    auto start = Clock::now();
    if (!fenceRecordSynchronize(state, stream, timed)) break;
    times.addMeasured(Clock::now() - start);
    start = Clock::now();
    if (!fenceRecordSynchronize(state, stream, untimed)) break;
    times.addBaseline(Clock::now() - start);
  }
  times.report(state);
  // Scheduler cycles and idle sleeps per pair of round trips.
  auto after = scheduler.getStatistics();
  state.counters["cycles"] =
      benchmark::Counter(double(after.cycles - before.cycles), benchmark::Counter::kAvgIterations);
  state.counters["sleeps"] =
      benchmark::Counter(double(after.sleeps - before.sleeps), benchmark::Counter::kAvgIterations);
  cudaEventDestroy(untimed);
  cudaEventDestroy(timed);
  cudaStreamDestroy(stream);
}
BENCHMARK(timedEventSynchronizeAfterBarrier)->UseRealTime();

/// Baseline: the same barrier node handed to the scheduler and its event
/// waited for, without stream or event objects.
void rawBarrierRoundTrip(benchmark::State& state) {
  cudaSetDevice(0);
  quorvane::LibraryContext* library = quorvane::LibraryContext::get(true);
  if (library->getInitError() || library->devices.empty()) return state.SkipWithError("no device");
  quorvane::Device* device = library->devices[0].get();
  device->lazyInitialize();
  quorvane::Graph::Scheduler& scheduler = *library->scheduler;
  for (auto _ : state) {
    quorvane::Graph::NodePtr node = scheduler.getNode();
    node->makeBarrier();
    node->device = device;
    node->event = scheduler.getArmedEvent();
    quorvane::Graph::EventPtr done = node->event;
    scheduler.submit(std::move(node));
    done->waitForSuccess();
  }
}
BENCHMARK(rawBarrierRoundTrip)->UseRealTime();

void count(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1, std::memory_order_relaxed); }

void hostFunctionChain(benchmark::State& state) {
  const int streamCount = static_cast<int>(state.range(0));
  std::vector<cudaStream_t> streams(streamCount);
  for (cudaStream_t& stream : streams)
    if (cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) != cudaSuccess)
      return state.SkipWithError("no stream");
  std::atomic<int> ran{0};
  quorvane::bench::FirstFailure<cudaError_t> failure;
  auto runChains = [&] {
    std::vector<std::thread> threads;
    for (cudaStream_t stream : streams)
      threads.emplace_back([&, stream] {
        bool ok = true;
        for (int i = 0; i < chainLength / streamCount && ok; ++i)
          ok = failure.note(cudaLaunchHostFunc(stream, count, &ran));
        if (ok) failure.note(cudaStreamSynchronize(stream));
      });
    for (std::thread& thread : threads) thread.join();
    return failure.check(state, "cudaLaunchHostFunc or cudaStreamSynchronize");
  };
  // Untimed: the first chains fill the node and event pools, each event an
  // HSA signal of the platform; the measured ones run on warm pools.
  if (!runChains()) return;
  quorvane::Graph::Scheduler& scheduler = *quorvane::LibraryContext::get(true)->scheduler;
  auto before = scheduler.getStatistics();
  for (auto _ : state)
    if (!runChains()) break;
  state.SetItemsProcessed(state.iterations() * chainLength);
  // Scheduler cycles and idle sleeps per host function.
  auto after = scheduler.getStatistics();
  const double functions = double(state.iterations()) * chainLength;
  state.counters["cycles"] = double(after.cycles - before.cycles) / functions;
  state.counters["sleeps"] = double(after.sleeps - before.sleeps) / functions;
  for (cudaStream_t stream : streams) cudaStreamDestroy(stream);
}
BENCHMARK(hostFunctionChain)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

/// Baseline: the same functions posted straight to job threads, the host
/// queues' own machinery, one per producer.
void rawHostQueueChain(benchmark::State& state) {
  const int queueCount = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<quorvane::JobQueueThread>> queues;
  for (int i = 0; i < queueCount; ++i) queues.push_back(std::make_unique<quorvane::JobQueueThread>("bench"));
  std::atomic<int> ran{0};
  auto runChains = [&] {
    std::vector<std::thread> threads;
    for (auto& queue : queues)
      threads.emplace_back([&, queue = queue.get()] {
        std::int64_t last = 0;
        for (int i = 0; i < chainLength / queueCount; ++i) last = queue->add([&ran] { count(&ran); });
        queue->wait(last);
      });
    for (std::thread& thread : threads) thread.join();
  };
  // Untimed, as above: the job lists grow to their size.
  runChains();
  for (auto _ : state) runChains();
  state.SetItemsProcessed(state.iterations() * chainLength);
}
BENCHMARK(rawHostQueueChain)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void streamCreateDestroy(benchmark::State& state) {
  if (!succeeded(state, cudaSetDevice(0), "cudaSetDevice")) return;
  for (auto _ : state) {
    cudaStream_t stream = nullptr;
    if (!succeeded(state, cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), "cudaStreamCreateWithFlags") ||
        !succeeded(state, cudaStreamDestroy(stream), "cudaStreamDestroy"))
      break;
  }
}
BENCHMARK(streamCreateDestroy);

} // namespace
