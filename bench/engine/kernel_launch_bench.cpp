// Kernel launches on streams beside a dispatch packet written by hand into a
// bare queue of the same simulated GPU, measured in the same run: host time
// per launch with the heap allocations it makes (none is the rule), also in
// batches that never wait for an argument slot, the launch-to-synchronize
// round trip beside a hand-written packet's, and draining 100k empty
// launches on eight streams from eight threads beside the same on one
// stream. The kernel is an empty twin registered for a stand-in descriptor,
// so the figures are the runtime's and the simulator's own. The public
// paths launch it through a host stub registered as compiled code registers
// its kernels. Run it with scripts/sim-run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <cuda_runtime_api.h>
#include <hsa/hsa.h>

#include "../../tools/cuda-compile/include/qvcc/registration.h"
#include "code/registered_symbols.h"
#include "context/device.h"
#include "engine/scheduler.h"
#include "engine/stream.h"
#include "same_run_baseline.h"
#include "stand_in_kernel.h"
#include "thread_times.h"

#include "counting_allocator.h"

using quorvane::bench::heapAllocations;
using quorvane::bench::threadHeapAllocations;

namespace {

using quorvane::bench::SameRunBaseline;
using quorvane::bench::standIn;

constexpr int drainCount = 100000;
/// Four times a stream's argument slots.
constexpr int warmUpLaunches = 2048;

/// Wall time from construction, per iteration of the state's loop.
class LoopTimer {
public:
  explicit LoopTimer(benchmark::State& state) : state(state) {}
  double nanosecondsPerIteration() const {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  }

private:
  benchmark::State& state;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

/// Sorts the host times of single launches and reports their median, which
/// the preemptions of a loaded machine barely move, and their p99.
void reportPercentiles(benchmark::State& state, std::vector<double>& each) {
  std::sort(each.begin(), each.end());
  state.counters["p50 ns"] = each.empty() ? 0 : each[each.size() / 2];
  state.counters["p99 ns"] = each.empty() ? 0 : each[each.size() * 99 / 100];
}

quorvane::Stream* newStream() {
  cudaStream_t handle = nullptr;
  if (cudaStreamCreateWithFlags(&handle, cudaStreamNonBlocking) != cudaSuccess) return nullptr;
  return reinterpret_cast<quorvane::Stream*>(handle);
}

void launch(quorvane::Stream& stream) {
  quorvane::KernelCall call = standIn().call();
  stream.launchKernel(call, nullptr, 0, nullptr);
}

/// A bare queue on the first GPU with the same empty twin: the packet and
/// doorbell written by hand.
class HandWrittenDispatch {
public:
  HandWrittenDispatch() {
    hsa_iterate_agents(
        [](hsa_agent_t agent, void* data) {
          hsa_device_type_t type{};
          hsa_agent_get_info(agent, HSA_AGENT_INFO_DEVICE, &type);
          auto* first = static_cast<hsa_agent_t*>(data);
          if (type == HSA_DEVICE_TYPE_GPU && !first->handle) *first = agent;
          return HSA_STATUS_SUCCESS;
        },
        &gpu);
    if (hsa_queue_create(gpu, 4096, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr, UINT32_MAX, UINT32_MAX, &queue) !=
        HSA_STATUS_SUCCESS)
      queue = nullptr;
    hsa_amd_signal_create(0, 0, nullptr, HSA_AMD_SIGNAL_AMD_GPU_ONLY, &done);
    hsa_amd_signal_value_pointer(done, &value);
  }
  ~HandWrittenDispatch() {
    if (queue) hsa_queue_destroy(queue);
    hsa_signal_destroy(done);
  }
  bool ready() const { return queue != nullptr; }

  void write(bool complete) {
    while (next >= readIndex() + queue->size) {
    }
    auto* slot = reinterpret_cast<hsa_kernel_dispatch_packet_t*>(static_cast<std::uint8_t*>(queue->base_address) +
                                                                 (next % queue->size) * 64);
    slot->workgroup_size_x = 64;
    slot->workgroup_size_y = slot->workgroup_size_z = 1;
    slot->grid_size_x = 64;
    slot->grid_size_y = slot->grid_size_z = 1;
    slot->kernel_object = standIn().descriptor.address;
    slot->kernarg_address = standIn().arguments;
    slot->completion_signal = complete ? done : hsa_signal_t{0};
    if (complete) *value = 1;
    const std::uint32_t header = (HSA_PACKET_TYPE_KERNEL_DISPATCH | 1u << HSA_PACKET_HEADER_BARRIER) | (1u << 16);
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(slot)).store(header, std::memory_order_release);
    ++next;
    auto* amd = reinterpret_cast<amd_queue_t*>(queue);
    std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(amd->write_dispatch_id))
        .store(next, std::memory_order_release);
    auto* doorbell = reinterpret_cast<amd_signal_t*>(queue->doorbell_signal.handle);
    std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(*doorbell->hardware_doorbell_ptr))
        .store(next - 1, std::memory_order_release);
  }
  void waitDone() {
    while (std::atomic_ref<std::int64_t>(const_cast<std::int64_t&>(*value)).load(std::memory_order_acquire) >= 1)
      __builtin_ia32_pause();
  }

private:
  std::uint64_t readIndex() const {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(reinterpret_cast<amd_queue_t*>(queue)->read_dispatch_id))
        .load(std::memory_order_acquire);
  }
  hsa_agent_t gpu{};
  hsa_queue_t* queue = nullptr;
  hsa_signal_t done{};
  volatile hsa_signal_value_t* value = nullptr;
  std::uint64_t next = 0;
};

void handWrittenPacket(benchmark::State& state) {
  if (!newStream()) return state.SkipWithError("no stream");
  HandWrittenDispatch rig;
  if (!rig.ready()) return state.SkipWithError("no queue");
  std::uint64_t before = heapAllocations.load();
  LoopTimer timer(state);
  for (auto _ : state) rig.write(false);
  SameRunBaseline::record("packet", timer.nanosecondsPerIteration());
  // Counted process-wide: what the simulated GPU's threads allocate too.
  state.counters["allocations"] =
      benchmark::Counter(double(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
  rig.write(true);
  rig.waitDone();
}
BENCHMARK(handWrittenPacket)->Iterations(drainCount);

void launchHostTime(benchmark::State& state) {
  quorvane::Stream* stream = newStream();
  if (!stream) return state.SkipWithError("no stream");
  launch(*stream);
  stream->synchronize();
  std::vector<double> each;
  each.reserve(drainCount);
  std::uint64_t before = heapAllocations.load();
  LoopTimer timer(state);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    launch(*stream);
    each.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  const double mean = timer.nanosecondsPerIteration();
  state.counters["allocations"] =
      benchmark::Counter(double(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
  stream->synchronize();
  reportPercentiles(state, each);
  state.counters["vs packet"] = SameRunBaseline::ratio("packet", mean);
}
BENCHMARK(launchHostTime)->Iterations(drainCount);

/// The stand-in's host stub, as compiled code has one per kernel.
void standInHostStub() {}

/// The stub's handle, registered through the registration functions; there
/// is no code object to link, so its record on the stream's device is the
/// stand-in's.
void* registeredStandIn(quorvane::Stream& stream) {
  static void* handle = [&stream]() -> void* {
    std::uint32_t scope = 0;
    void* registered = nullptr;
    if (__quorvaneGetLocalScopeId(&scope) ||
        __quorvaneGetKernelSymbolHandle(&registered, reinterpret_cast<const void*>(&standInHostStub), "standIn",
                                        scope))
      return nullptr;
    auto& kernel = *static_cast<quorvane::RegisteredKernel*>(registered);
    const std::uint32_t ordinal = stream.getDevice()->ordinal;
    kernel.devices.resize(ordinal + 1);
    kernel.devices[ordinal] = std::make_unique<quorvane::DeviceKernel>(standIn().kernel);
    return registered;
  }();
  return handle;
}

/// With the environment variable QUORVANE_BENCH_TRACE_ALLOCATIONS set, each
/// allocation of a timed launch prints its backtrace.
bool allocationTraceRequested() {
  static const bool requested = std::getenv("QUORVANE_BENCH_TRACE_ALLOCATIONS") != nullptr;
  return requested;
}

/// Host time per launch (mean and p99) and the heap allocations of the
/// launching thread per launch, for `launchOnce` (false on failure), which
/// may wait for the simulated GPU to free an argument slot.
template <typename Launch>
void timePublicLaunches(benchmark::State& state, quorvane::Stream& stream, Launch launchOnce) {
  if (!registeredStandIn(stream)) return state.SkipWithError("no registered host stub");
  // Unsynchronized rounds over every argument slot first: the engine's node
  // and event pools grow to what the launches in flight hold, once.
  for (int i = 0; i < warmUpLaunches; ++i)
    if (!launchOnce()) return state.SkipWithError("launch failed");
  stream.synchronize();
  std::vector<double> each;
  each.reserve(drainCount);
  bool failed = false;
  const std::uint64_t before = threadHeapAllocations;
  quorvane::bench::traceThreadAllocations = allocationTraceRequested();
  LoopTimer timer(state);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    failed |= !launchOnce();
    each.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  const double mean = timer.nanosecondsPerIteration();
  quorvane::bench::traceThreadAllocations = false;
  state.counters["allocations"] =
      benchmark::Counter(double(threadHeapAllocations - before), benchmark::Counter::kAvgIterations);
  stream.synchronize();
  if (failed) return state.SkipWithError("launch failed");
  reportPercentiles(state, each);
  state.counters["vs packet"] = SameRunBaseline::ratio("packet", mean);
}

void cudaLaunchKernelHostTime(benchmark::State& state) {
  quorvane::Stream* stream = newStream();
  if (!stream) return state.SkipWithError("no stream");
  void* args[] = {standIn().arguments};
  timePublicLaunches(state, *stream, [&] {
    return cudaLaunchKernel(reinterpret_cast<const void*>(&standInHostStub), dim3(1), dim3(64), args, 0,
                            reinterpret_cast<cudaStream_t>(stream)) == cudaSuccess;
  });
}
BENCHMARK(cudaLaunchKernelHostTime)->Iterations(drainCount);

/// What a compiled host stub calls: one block of 64 threads.
void hostStubLaunchHostTime(benchmark::State& state) {
  quorvane::Stream* stream = newStream();
  if (!stream) return state.SkipWithError("no stream");
  timePublicLaunches(state, *stream, [&] {
    void* handle = registeredStandIn(*stream);
    return __quorvaneLaunchKernel(stream, 0, 64, 1, 0, standIn().arguments, sizeof standIn().arguments, &handle) ==
           0;
  });
}
BENCHMARK(hostStubLaunchHostTime)->Iterations(drainCount);

/// Launches per batch of the batched cases: half of a stream's argument
/// slots, so that no launch waits for the simulated GPU to free one.
constexpr int batchSize = 256;
/// About 100k launches in all.
constexpr int batchCount = drainCount / batchSize;

/// Host time of `launchOnce` (false on failure) in batches of `batchSize`,
/// each followed by `drain` outside the timed region: per launch the mean,
/// the p99 and the launching thread's heap allocations (traced as above).
/// Returns the mean (0 when skipped).
template <typename Launch, typename Drain>
double timeBatches(benchmark::State& state, Launch launchOnce, Drain drain) {
  // The first launches set up pools and queues; steady state is timed.
  for (int i = 0; i < 2 * batchSize; ++i)
    if (!launchOnce()) {
      state.SkipWithError("launch failed");
      return 0;
    }
  drain();
  const bool trace = allocationTraceRequested();
  std::vector<double> each;
  each.reserve(std::size_t{batchSize} * batchCount);
  std::uint64_t allocations = 0;
  double total = 0;
  bool failed = false;
  for (auto _ : state) {
    double batch = 0;
    for (int i = 0; i < batchSize; ++i) {
      const std::uint64_t before = threadHeapAllocations;
      quorvane::bench::traceThreadAllocations = trace;
      const auto start = std::chrono::steady_clock::now();
      failed |= !launchOnce();
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
      quorvane::bench::traceThreadAllocations = false;
      allocations += threadHeapAllocations - before;
      each.push_back(ns);
      batch += ns;
    }
    state.SetIterationTime(batch * 1e-9);
    total += batch;
    drain();
  }
  if (failed) {
    state.SkipWithError("launch failed");
    return 0;
  }
  const double launches = static_cast<double>(each.size());
  const double mean = launches ? total / launches : 0;
  state.counters["mean ns"] = mean;
  reportPercentiles(state, each);
  state.counters["allocations"] = launches ? double(allocations) / launches : 0;
  return mean;
}

/// A launch path's batches beside the hand-written packet's, measured first.
template <typename Launch, typename Drain>
void compareBatches(benchmark::State& state, Launch launchOnce, Drain drain) {
  state.counters["vs packet"] = SameRunBaseline::ratio("packet batch", timeBatches(state, launchOnce, drain));
}

void handWrittenPacketBatches(benchmark::State& state) {
  if (!newStream()) return state.SkipWithError("no stream");
  HandWrittenDispatch rig;
  if (!rig.ready()) return state.SkipWithError("no queue");
  auto write = [&] {
    rig.write(false);
    return true;
  };
  auto drain = [&] {
    rig.write(true);
    rig.waitDone();
  };
  SameRunBaseline::record("packet batch", timeBatches(state, write, drain));
}
BENCHMARK(handWrittenPacketBatches)->Iterations(batchCount)->UseManualTime();

void cudaLaunchKernelBatches(benchmark::State& state) {
  quorvane::Stream* stream = newStream();
  if (!stream || !registeredStandIn(*stream)) return state.SkipWithError("no stream");
  void* args[] = {standIn().arguments};
  compareBatches(
      state,
      [&] {
        return cudaLaunchKernel(reinterpret_cast<const void*>(&standInHostStub), dim3(1), dim3(64), args, 0,
                                reinterpret_cast<cudaStream_t>(stream)) == cudaSuccess;
      },
      [&] { stream->synchronize(); });
}
BENCHMARK(cudaLaunchKernelBatches)->Iterations(batchCount)->UseManualTime();

void hostStubLaunchBatches(benchmark::State& state) {
  quorvane::Stream* stream = newStream();
  if (!stream || !registeredStandIn(*stream)) return state.SkipWithError("no stream");
  compareBatches(
      state,
      [&] {
        void* handle = registeredStandIn(*stream);
        return __quorvaneLaunchKernel(stream, 0, 64, 1, 0, standIn().arguments, sizeof standIn().arguments,
                                      &handle) == 0;
      },
      [&] { stream->synchronize(); });
}
BENCHMARK(hostStubLaunchBatches)->Iterations(batchCount)->UseManualTime();

/// Launch then synchronize on a stream, in turns with a hand-written packet
/// with a completion signal written and waited for: "vsPacket" is the ratio
/// of the medians (goal: 1.5 at most). Both waits cross to the simulated
/// GPU's threads and back, which a loaded machine delays at random: medians
/// of the same iterations compare the paths, means would compare the delays.
void launchSynchronizeRoundTrip(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  quorvane::Stream* stream = newStream();
  if (!stream) return state.SkipWithError("no stream");
  HandWrittenDispatch rig;
  if (!rig.ready()) return state.SkipWithError("no queue");
  quorvane::bench::PairedTimes times("launchSynchronize", "packet");
  // The launch's own host time, in turns with nothing: what of the round
  // trip is the launching thread's.
  quorvane::bench::PairedTimes launches("launch", "none");
  quorvane::Graph::Scheduler& scheduler = stream->getScheduler();
  const auto before = scheduler.getStatistics();
  for (auto _ : state) {
    auto start = Clock::now();
    rig.write(true);
    rig.waitDone();
    times.addBaseline(Clock::now() - start);
    start = Clock::now();
    launch(*stream);
    const auto launched = Clock::now();
    stream->synchronize();
    times.addMeasured(Clock::now() - start);
    launches.addMeasured(launched - start);
    launches.addBaseline(Clock::duration::zero());
  }
  times.report(state);
  launches.report(state);
  state.counters.erase("vsNone");
  state.counters.erase("noneNs");
  state.counters.erase("noneP90Ns");
  // Scheduler cycles and idle sleeps per round trip.
  const auto after = scheduler.getStatistics();
  state.counters["cycles"] =
      benchmark::Counter(double(after.cycles - before.cycles), benchmark::Counter::kAvgIterations);
  state.counters["sleeps"] =
      benchmark::Counter(double(after.sleeps - before.sleeps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(launchSynchronizeRoundTrip)->UseRealTime();

/// Processor time of the whole process (every thread) so far.
double processCpuNs() { return static_cast<double>(std::clock()) * (1e9 / CLOCKS_PER_SEC); }

/// What draining took: the wall time, and the processor time of the thread
/// of the runtime or the simulated GPU that was busiest meanwhile.
struct Drain {
  double seconds = 0;
  double busiestThreadSeconds = 0;

  Drain& operator+=(const Drain& other) {
    seconds += other.seconds;
    busiestThreadSeconds += other.busiestThreadSeconds;
    return *this;
  }
  /// Near 1: one thread (the scheduler's, or a queue's packet processor)
  /// worked all along, and every kernel waited for it.
  double busiestThreadShare() const { return seconds > 0 ? busiestThreadSeconds / seconds : 0; }
};

/// `drainCount` empty launches spread over `streams`, each fed by a thread
/// of its own, then drained. The launching threads end within it, so only
/// the threads that outlive it (the runtime's and the simulated GPU's) are
/// in the busiest thread's figure.
Drain drainOn(const std::vector<quorvane::Stream*>& streams) {
  const quorvane::bench::ThreadTimes threadsBefore = quorvane::bench::ThreadTimes::now();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> launchers;
  const int perStream = drainCount / static_cast<int>(streams.size());
  for (quorvane::Stream* stream : streams)
    launchers.emplace_back([stream, perStream] {
      for (int i = 0; i < perStream; ++i) launch(*stream);
      stream->synchronize();
    });
  for (std::thread& launcher : launchers) launcher.join();
  Drain drain;
  drain.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  drain.busiestThreadSeconds = quorvane::bench::ThreadTimes::now().busiestSince(threadsBefore) * 1e-9;
  return drain;
}

/// 100k empty launches drained from `state.range(0)` threads, each on a
/// stream of its own, and in turns with each iteration (one stream first,
/// then the others first) the same launches on one stream from one thread:
/// "vsOneStream" is the kernels per second of the first over those of the
/// second in the same window (goal at 8 streams: 1.5 or more). Scheduler
/// cycles and deferrals are counted per kernel of both. "busiest thread
/// one" and "busiest thread many" are the busiest runtime or simulator
/// thread's share of each drain: near 1 on one stream, every kernel already
/// waits for one serial stage (on a gfx9 device, all streams share its one
/// compute queue and the scheduler's one thread), which more streams cannot
/// make faster; try VELDO_SCHEDULER_DEFER_THRESHOLD and
/// VELDO_AMD_COMPUTE_QUEUE_COUNT to see that stage move.
void drainEmptyLaunches(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<quorvane::Stream*> streams;
  for (int t = 0; t < threads; ++t) {
    streams.push_back(newStream());
    if (!streams.back()) return state.SkipWithError("no stream");
  }
  std::vector<quorvane::Stream*> one{newStream()};
  if (!one[0]) return state.SkipWithError("no stream");
  quorvane::Graph::Scheduler& scheduler = one[0]->getScheduler();
  const auto before = scheduler.getStatistics();
  const double cpuBefore = processCpuNs();
  Drain many;
  Drain oneStream;
  bool oneFirst = true;
  for (auto _ : state) {
    Drain drain;
    if (oneFirst) {
      oneStream += drainOn(one);
      drain = drainOn(streams);
    } else {
      drain = drainOn(streams);
      oneStream += drainOn(one);
    }
    oneFirst = !oneFirst;
    many += drain;
    state.SetIterationTime(drain.seconds);
  }
  const auto after = scheduler.getStatistics();
  const double kernels = 2.0 * drainCount * static_cast<double>(state.iterations());
  state.counters["kernels/s"] = benchmark::Counter(double(drainCount), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["vsOneStream"] = oneStream.seconds / many.seconds;
  state.counters["busiest thread one"] = oneStream.busiestThreadShare();
  state.counters["busiest thread many"] = many.busiestThreadShare();
  // Every thread's processor time, the simulated GPU's included: what a
  // kernel costs whatever else the machine runs.
  state.counters["cpu ns/kernel"] = (processCpuNs() - cpuBefore) / kernels;
  state.counters["cycles/kernel"] = double(after.cycles - before.cycles) / kernels;
  state.counters["deferrals/kernel"] = double(after.deferrals - before.deferrals) / kernels;
}
BENCHMARK(drainEmptyLaunches)->Arg(8)->Iterations(4)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
