// Device queries through their entry points, on the simulated GPU (run under
// scripts/sim-run). Read cudaGetDeviceProperties against BM_CopyPropertiesRecord,
// the raw cost of handing the application 1032 bytes, and the attribute entry
// point against BM_AttributeAnswerOnly, the table lookup without its frame.
#include <cstring>

#include <benchmark/benchmark.h>

#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "context/device.h"
#include "device_api/device_attribute_table.h"
#include "result_check.h"

namespace {

using quorvane::bench::succeeded;

/// Starts the runtime outside the timed loops.
bool runtimeReady() {
  int count = 0;
  return cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
}

void BM_GetDeviceProperties(benchmark::State& state) {
  if (!runtimeReady()) return state.SkipWithError("no simulated device");
  cudaDeviceProp prop;
  for (auto _ : state) {
    if (!succeeded(state, cudaGetDeviceProperties(&prop, 0), "cudaGetDeviceProperties")) break;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetDeviceProperties);

void BM_CopyPropertiesRecord(benchmark::State& state) {
  cudaDeviceProp source{}, prop;
  for (auto _ : state) {
    benchmark::DoNotOptimize(source);
    std::memcpy(&prop, &source, sizeof prop);
    benchmark::DoNotOptimize(prop);
  }
}
BENCHMARK(BM_CopyPropertiesRecord);

/// Attribute ids by cost: a constant, a recorded field, arithmetic on the
/// family limits, and the compute capability (asks the map).
void BM_DeviceGetAttribute(benchmark::State& state) {
  if (!runtimeReady()) return state.SkipWithError("no simulated device");
  auto attribute = static_cast<cudaDeviceAttr>(state.range(0));
  int value = 0;
  for (auto _ : state) {
    if (!succeeded(state, cudaDeviceGetAttribute(&value, attribute, 0), "cudaDeviceGetAttribute")) break;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DeviceGetAttribute)
    ->Arg(cudaDevAttrWarpSize)
    ->Arg(cudaDevAttrClockRate)
    ->Arg(cudaDevAttrMaxThreadsPerMultiProcessor)
    ->Arg(cudaDevAttrComputeCapabilityMajor);

void BM_AttributeAnswerOnly(benchmark::State& state) {
  if (!runtimeReady()) return state.SkipWithError("no simulated device");
  quorvane::DeviceQuerySources sources =
      quorvane::gatherQuerySources(*quorvane::LibraryContext::get(false)->devices[0], true);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        quorvane::deviceAttributeValue(sources, cudaDevAttrMaxThreadsPerMultiProcessor));
}
BENCHMARK(BM_AttributeAnswerOnly);

} // namespace
