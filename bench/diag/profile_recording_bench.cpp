// Cost per recorded API call on the calling thread, next to the same call
// with profiling off (report BM_CallRecorded as its difference to
// BM_CallNotRecorded at the same thread count), and the writer's throughput:
// a thread that records faster than that waits for room in its ring.
// The calls' clock is the processor's time-stamp counter, so the figures are
// the recording path's own and not the platform's timestamp query (whose cost
// BM_ClockRead shows for the system clock; on a virtual machine that one can
// cost more than the whole path).
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include <time.h>
#include <x86intrin.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <quorvane/library_context.h>

#include "core/foundation/api_call.h"
#include "diag/profiler_output.h"
#include "result_check.h"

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

using quorvane::ProfileClock;
using quorvane::ProfilerOutput;

constexpr std::int64_t callsPerThread = 1 << 20;
const char apiName[] = "cudaBenchmarkCall";

std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

/// Ticks of the time-stamp counter, taken for nanoseconds: the values do not
/// matter here, only what reading them costs.
std::uint64_t timeStampCounter() { return __rdtsc(); }

quorvane::ProfileDeviceInfo noDevice(std::int32_t) { throw std::runtime_error("no devices here"); }

std::string profilePath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qv_bench_") + name + "_" +
                                                    std::to_string(::getpid()) + ".profile"))
      .string();
}

std::unique_ptr<ProfilerOutput> openProfile(const std::string& path) {
  return std::make_unique<ProfilerOutput>(path, 3, 0, quorvane::Profile::v0::profileFrameBudget,
                                          ProfileClock{1000000000, timeStampCounter}, noDevice);
}

[[gnu::noinline]] void body(int* out, int value) {
  *out = value + 1;
  benchmark::ClobberMemory();
}

[[gnu::noinline]] cudaError entryPoint(int* out, int value) {
  return quorvane::runApiCallInline(apiName, [&] { body(out, value); });
}

/// The writer the recorded calls go to, shared by every run of
/// BM_CallRecorded; closed and removed at exit.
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

/// Calls in bursts that fit a thread's ring, the writer catching up between
/// them untimed: the figure is the calling thread's, not the writer's.
constexpr int burst = 512;

void callLoop(benchmark::State& state, ProfilerOutput* writer) {
  int out = 0;
  int value = 0;
  entryPoint(&out, value); // the thread state and the thread's ring come first
  // Allocations of the timed calls only.
  std::uint64_t allocations = 0;
  std::uint64_t mark = threadAllocations;
  int inBurst = 0;
  for (auto _ : state) {
    if (!quorvane::bench::succeeded(state, entryPoint(&out, value++), apiName)) break;
    if (++inBurst == burst) {
      allocations += threadAllocations - mark;
      state.PauseTiming();
      if (writer) writer->eraseSymbols({}); // returns once the calls so far are written
      inBurst = 0;
      state.ResumeTiming();
      mark = threadAllocations;
    }
  }
  allocations += threadAllocations - mark;
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_CallNotRecorded(benchmark::State& state) {
  quorvane::libraryContext()->apiCallRecorder.store(nullptr);
  callLoop(state, nullptr);
}

void BM_CallRecorded(benchmark::State& state) {
  static SharedWriter shared;
  quorvane::libraryContext()->apiCallRecorder.store(shared.writer.get());
  callLoop(state, shared.writer.get());
}

/// Records from one thread, then closes: the time is the writer's, which
/// is slower than the recording.
void BM_WriterThroughput(benchmark::State& state) {
  std::string path = profilePath("throughput");
  std::uint64_t records = 0;
  std::uint64_t fileBytes = 0;
  for (auto _ : state) {
    auto writer = openProfile(path);
    std::uint64_t now = timeStampCounter();
    for (std::int64_t call = 0; call < callsPerThread; ++call) writer->writeApiCall(apiName, now);
    writer->close();
    records += callsPerThread;
    fileBytes += std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
  state.counters["bytes_per_record"] = static_cast<double>(fileBytes) / static_cast<double>(records);
}

void BM_ClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(monotonicNanoseconds());
}

BENCHMARK(BM_ClockRead);
BENCHMARK(BM_CallNotRecorded)->Iterations(callsPerThread)->Threads(1)->Threads(8);
BENCHMARK(BM_CallRecorded)->Iterations(callsPerThread)->Threads(1)->Threads(8);
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
