// What recording an API call into the profile adds to the call on the
// calling thread, with the clock the runtime records with (the platform's
// system timestamp; on the simulated GPU the simulator's), and the writer's
// throughput: a thread that records faster than that waits for room in its
// ring.
//
// BM_RecordingAddedPerCall alternates bursts of the same call with
// recording off and on, in one window of the machine, and reports the
// difference per call ("addedNs"; goal: 50 ns at most) measured in the
// thread's processor time, which preemption on a shared machine does not
// inflate. BM_CallNotRecorded and BM_CallRecorded show both paths on 1 and 8
// threads ("vsNotRecorded": the recorded call against the unrecorded one of
// the same thread count). BM_ProfileClockRead is one reading of the clock.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <quorvane/library_context.h>

#include "foundation/api_call.h"
#include "diag/profiler_output.h"
#include "result_check.h"
#include "same_run_baseline.h"

namespace {
/// Allocations of the calling thread only: the writer's own do not count.
constinit thread_local std::uint64_t threadAllocations = 0;
} // namespace

// GCC takes the free() below for one that pairs with a new-expression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++threadAllocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using quorvane::ProfilerOutput;
using quorvane::bench::SameRunBaseline;
using quorvane::bench::threadCpuNs;
using quorvane::bench::succeeded;

constexpr std::int64_t callsPerThread = 1 << 20;
const char apiName[] = "cudaBenchmarkCall";

/// The library context with the platform started, which the clock reads.
quorvane::LibraryContext* startedLibrary() {
  quorvane::LibraryContext* library = quorvane::LibraryContext::get(true);
  return library->getInitError() ? nullptr : library;
}

quorvane::ProfileDeviceInfo noDevice(std::int32_t) { throw std::runtime_error("no devices here"); }

std::string profilePath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qv_bench_") + name + "_" +
                                                    std::to_string(::getpid()) + ".profile"))
      .string();
}

std::unique_ptr<ProfilerOutput> openProfile(const std::string& path) {
  return std::make_unique<ProfilerOutput>(path, 3, 0, quorvane::Profile::v0::profileFrameBudget,
                                          quorvane::hsaProfileClock(), noDevice);
}

[[gnu::noinline]] void body(int* out, int value) {
  *out = value + 1;
  benchmark::ClobberMemory();
}

[[gnu::noinline]] cudaError entryPoint(int* out, int value) {
  return quorvane::runApiCallInline(apiName, [&] { body(out, value); });
}

/// The writer the recorded calls go to, shared by every run of the
/// benchmarks that record; closed and removed at exit.
ProfilerOutput& sharedWriter() {
  struct SharedWriter {
    SharedWriter() : path(profilePath("calls")), writer(openProfile(path)) {}
    ~SharedWriter() {
      quorvane::libraryContext()->apiCallRecorder.store(nullptr);
      writer->close();
      std::filesystem::remove(path);
    }
    std::string path;
    std::unique_ptr<ProfilerOutput> writer;
  };
  static SharedWriter shared;
  return *shared.writer;
}

/// Calls in bursts that fit a thread's ring, the writer catching up between
/// them untimed: the figure is the calling thread's, not the writer's.
constexpr int burst = 512;

/// One burst of calls; false when a call failed (the benchmark then ends).
bool callBurst(benchmark::State& state, int& out, int& value) {
  for (int i = 0; i < burst; ++i)
    if (!succeeded(state, entryPoint(&out, value++), apiName)) return false;
  return true;
}

void BM_ProfileClockRead(benchmark::State& state) {
  if (!startedLibrary()) return state.SkipWithError("the runtime did not start");
  ProfilerOutput& writer = sharedWriter();
  for (auto _ : state)
    benchmark::DoNotOptimize(writer.readClock());
}
BENCHMARK(BM_ProfileClockRead);

/// Each iteration: a burst with recording off, then the same burst with it
/// on; the writer drains between iterations, untimed.
void BM_RecordingAddedPerCall(benchmark::State& state) {
  quorvane::LibraryContext* library = startedLibrary();
  if (!library) return state.SkipWithError("the runtime did not start");
  ProfilerOutput& writer = sharedWriter();
  int out = 0;
  int value = 0;
  // The thread state and the thread's ring come first.
  library->apiCallRecorder.store(&writer);
  if (!succeeded(state, entryPoint(&out, value), apiName)) return;
  double plainNs = 0;
  double recordedNs = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    library->apiCallRecorder.store(nullptr);
    const double plainStart = threadCpuNs();
    if (!callBurst(state, out, value)) break;
    const double plainEnd = threadCpuNs();
    library->apiCallRecorder.store(&writer);
    const std::uint64_t allocationsBefore = threadAllocations;
    const double recordedStart = threadCpuNs();
    if (!callBurst(state, out, value)) break;
    const double recordedEnd = threadCpuNs();
    allocations += threadAllocations - allocationsBefore;
    plainNs += plainEnd - plainStart;
    recordedNs += recordedEnd - recordedStart;
    state.PauseTiming();
    writer.eraseSymbols({}); // returns once the calls so far are written
    state.ResumeTiming();
  }
  library->apiCallRecorder.store(nullptr);
  const double calls = static_cast<double>(state.iterations()) * burst;
  state.counters["plainNs"] = plainNs / calls;
  state.counters["recordedNs"] = recordedNs / calls;
  state.counters["addedNs"] = (recordedNs - plainNs) / calls;
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_RecordingAddedPerCall)->Iterations(callsPerThread / burst);

/// Each thread's calls in bursts; the writer (if any) drains between them.
void callLoop(benchmark::State& state, ProfilerOutput* writer) {
  int out = 0;
  int value = 0;
  if (!succeeded(state, entryPoint(&out, value), apiName)) return; // the thread state and ring come first
  // Allocations of the timed calls only.
  std::uint64_t allocations = 0;
  std::uint64_t mark = threadAllocations;
  int inBurst = 0;
  const double cpuStart = threadCpuNs();
  double untimedCpu = 0;
  for (auto _ : state) {
    if (!succeeded(state, entryPoint(&out, value++), apiName)) break;
    if (++inBurst == burst) {
      allocations += threadAllocations - mark;
      state.PauseTiming();
      const double pauseStart = threadCpuNs();
      if (writer) writer->eraseSymbols({});
      inBurst = 0;
      untimedCpu += threadCpuNs() - pauseStart;
      state.ResumeTiming();
      mark = threadAllocations;
    }
  }
  allocations += threadAllocations - mark;
  const double cpuPerCall = (threadCpuNs() - cpuStart - untimedCpu) / static_cast<double>(state.iterations());
  const std::string name = "calls/" + std::to_string(state.threads());
  if (!writer) SameRunBaseline::record(name, cpuPerCall);
  const auto average = [](double figure) { return benchmark::Counter(figure, benchmark::Counter::kAvgThreads); };
  state.counters["cpuNsPerCall"] = average(cpuPerCall);
  if (writer) state.counters["vsNotRecorded"] = average(SameRunBaseline::ratio(name, cpuPerCall));
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_CallNotRecorded(benchmark::State& state) {
  quorvane::LibraryContext* library = startedLibrary();
  if (!library) return state.SkipWithError("the runtime did not start");
  library->apiCallRecorder.store(nullptr);
  callLoop(state, nullptr);
}

void BM_CallRecorded(benchmark::State& state) {
  quorvane::LibraryContext* library = startedLibrary();
  if (!library) return state.SkipWithError("the runtime did not start");
  ProfilerOutput& writer = sharedWriter();
  library->apiCallRecorder.store(&writer);
  callLoop(state, &writer);
  library->apiCallRecorder.store(nullptr);
}

/// Records from one thread, then closes: the time is the writer's, which
/// is slower than the recording.
void BM_WriterThroughput(benchmark::State& state) {
  if (!startedLibrary()) return state.SkipWithError("the runtime did not start");
  std::string path = profilePath("throughput");
  std::uint64_t records = 0;
  std::uint64_t fileBytes = 0;
  for (auto _ : state) {
    auto writer = openProfile(path);
    const std::uint64_t now = writer->readClock();
    for (std::int64_t call = 0; call < callsPerThread; ++call) writer->writeApiCall(apiName, now);
    writer->close();
    records += callsPerThread;
    fileBytes += std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
  state.counters["bytes_per_record"] = static_cast<double>(fileBytes) / static_cast<double>(records);
}

BENCHMARK(BM_CallNotRecorded)->Iterations(callsPerThread)->Threads(1)->Threads(8);
BENCHMARK(BM_CallRecorded)->Iterations(callsPerThread)->Threads(1)->Threads(8);
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
