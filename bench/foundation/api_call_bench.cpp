// Cost of the call frames on the success path, next to the same body called
// directly. Report the frames as differences to BM_DirectBody of the same run.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include <benchmark/benchmark.h>

#include "foundation/api_call.h"
#include "result_check.h"

namespace {
/// Counts every allocation of the process (libquorvane's included: the
/// program's operator new interposes the library's), so the benchmark shows
/// that the success path allocates nothing.
std::atomic<std::uint64_t> allocationCount{0};
} // namespace

// GCC takes the free() below for one that pairs with a new-expression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

const char apiName[] = "cudaBenchmarkCall";

/// A body with an output through a captured reference, like an entry point
/// that fills one result.
[[gnu::noinline]] void body(int* out, int value) {
  *out = value + 1;
  benchmark::ClobberMemory();
}

[[gnu::noinline]] cudaError directEntryPoint(int* out, int value) {
  body(out, value);
  return cudaSuccess;
}

[[gnu::noinline]] cudaError inlineEntryPoint(int* out, int value) {
  return quorvane::runApiCallInline(apiName, [&] { body(out, value); });
}

[[gnu::noinline]] cudaError sharedEntryPoint(int* out, int value) {
  std::function<void()> closure = [&] { body(out, value); };
  return quorvane::runApiCall(apiName, closure, 1);
}

template <cudaError (*entryPoint)(int*, int)> void run(benchmark::State& state) {
  quorvane::libraryContext(); // created at load in the library; here on first use
  int out = 0;
  int value = 0;
  entryPoint(&out, value); // the thread state is built on the first call
  std::uint64_t allocationsBefore = allocationCount.load();
  for (auto _ : state)
    if (!quorvane::bench::succeeded(state, entryPoint(&out, value++), apiName)) break;
  benchmark::DoNotOptimize(out);
  state.counters["allocations"] = static_cast<double>(allocationCount.load() - allocationsBefore);
}

void BM_DirectBody(benchmark::State& state) { run<directEntryPoint>(state); }
void BM_InlineFrame(benchmark::State& state) { run<inlineEntryPoint>(state); }
void BM_SharedFrame(benchmark::State& state) { run<sharedEntryPoint>(state); }

BENCHMARK(BM_DirectBody);
BENCHMARK(BM_InlineFrame);
BENCHMARK(BM_SharedFrame);

} // namespace
