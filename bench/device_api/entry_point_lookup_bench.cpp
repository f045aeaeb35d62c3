// Driver entry-point lookup: the table alone and through cuGetProcAddress_v2,
// beside the raw cost of measuring and hashing the same name. Each reports
// its heap allocations per lookup (the lookup makes none).
#include <cstring>

#include <benchmark/benchmark.h>

#include <cuda.h>

#include "device_api/driver_entry_point_table.h"

#include "counting_allocator.h"
#include "result_check.h"

using quorvane::bench::heapAllocations;
using quorvane::bench::succeeded;

namespace {

/// A short name, a long one, one that shares a row's hash and one in no row.
const char* const names[] = {"cuInit", "cuStreamUpdateCaptureDependencies", "cuMemAllpB", "cuNoSuchEntryPoint"};

void reportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocations"] =
      benchmark::Counter(double(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
  state.SetLabel(names[state.range(0)]);
}

void BM_MeasureAndHashName(benchmark::State& state) {
  const char* name = names[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(veldo::cuda::djb2({name, std::strlen(name)}));
  }
  state.SetLabel(name);
}
BENCHMARK(BM_MeasureAndHashName)->DenseRange(0, 3);

void BM_LookupDriverEntryPoint(benchmark::State& state) {
  const char* name = names[state.range(0)];
  void* pfn = nullptr;
  std::uint32_t status = 0;
  std::uint64_t before = heapAllocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    if (!succeeded(state, veldo::cuda::lookupDriverEntryPoint(name, &pfn, 12090, 2, &status), "the lookup")) break;
    benchmark::DoNotOptimize(pfn);
    benchmark::DoNotOptimize(status);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_LookupDriverEntryPoint)->DenseRange(0, 3);

void BM_GetProcAddress(benchmark::State& state) {
  const char* name = names[state.range(0)];
  void* pfn = nullptr;
  CUdriverProcAddressQueryResult status{};
  std::uint64_t before = heapAllocations.load();
  // A name in no row is answered through the status, not the result.
  for (auto _ : state) {
    if (!succeeded(state, cuGetProcAddress_v2(name, &pfn, 12090, 2, &status), "cuGetProcAddress_v2")) break;
    benchmark::DoNotOptimize(pfn);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_GetProcAddress)->DenseRange(0, 3);

} // namespace
