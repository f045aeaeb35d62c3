// Cost of context creation and destruction, and of the thread's device
// get/set paths next to the bare thread-state lookup they start with. Report
// the get path as a ratio to BM_ThreadStateLookup of the same run.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>

#include "context/cuda_context_device_services.h"
#include "foundation/thread_state.h"
#include "result_check.h"

namespace {

using quorvane::bench::succeeded;

/// Context blocks in host memory, so that creation measures the context's
/// own work rather than the device's allocators.
class HostServices final : public quorvane::ContextDeviceServices {
public:
  void setUp(quorvane::Device&) override {}
  // Context allocations ignore the device, the address kind and the alignment argument; each one
  // becomes a 64-byte-aligned host block from take().
  std::uint64_t allocate(quorvane::Device&, quorvane::AddressKind, std::uint64_t size, std::uint64_t) override {
    return take(size);
  }
  void release(quorvane::Device&, quorvane::AddressKind, std::uint64_t address, std::uint64_t) noexcept override {
    // The address came from aligned_alloc in take(), so std::free is the matching way to release
    // it.
    std::free(reinterpret_cast<void*>(address));
  }
  std::uint64_t allocateApplicationMemory(quorvane::Device&, std::uint64_t size, std::uint64_t) override {
    return take(size);
  }
  void freeApplicationMemory(std::uint64_t address) override { std::free(reinterpret_cast<void*>(address)); }
  void freeContextAllocations(quorvane::CUDAContext&) override {}
  void copy(quorvane::Device&, void* destination, const void* source, std::uint64_t size, bool) override {
    std::memcpy(destination, source, size);
  }
  void zero(quorvane::Device&, void* destination, std::uint64_t size) override { std::memset(destination, 0, size); }
  // Zeroes the first 92 bytes of the record.
  void deviceInfoRecord(const quorvane::Device&, std::uint8_t* record) override { std::memset(record, 0, 92); }
  std::uint64_t userDebugBlock(quorvane::Device&) override { return 0; }
  // There is never any device text to read, so every read reports failure.
  bool readDeviceText(quorvane::Device&, std::uint64_t, std::size_t, std::string&) override { return false; }

private:
  static std::uint64_t take(std::uint64_t size) {
    // aligned_alloc accepts only sizes that are whole multiples of the alignment, so the size is
    // rounded up; for example, 100 becomes 128.
    return reinterpret_cast<std::uint64_t>(std::aligned_alloc(64, (size + 63) / 64 * 64));
  }
};

// A single instance with static storage; it is installed once and outlives every context the
// benchmarks create.
HostServices services;

void installServices() {
  // A static local's initializer runs only once, so calling installServices() from each benchmark
  // installs the services a single time.
  static bool installed = [] {
    quorvane::setContextDeviceServices(&services);
    return true;
  }();
  (void)installed;
}

void BM_ContextCreateDestroy(benchmark::State& state) {
  installServices();
  for (auto _ : state) {
    CUcontext context = nullptr;
    // Each iteration creates and then destroys one context; the loop ends at the first call that
    // fails.
    if (!succeeded(state, cuCtxCreate(&context, 0, 0), "cuCtxCreate") ||
        !succeeded(state, cuCtxDestroy(context), "cuCtxDestroy"))
      break;
  }
}
BENCHMARK(BM_ContextCreateDestroy);

void BM_ThreadStateLookup(benchmark::State& state) {
  // The bare thread-state fetch that the get and set paths begin with, used as their baseline.
  for (auto _ : state) benchmark::DoNotOptimize(&quorvane::ThreadState::get());
}
BENCHMARK(BM_ThreadStateLookup);

void BM_CudaGetDevice(benchmark::State& state) {
  installServices();
  int device = -1;
  // The device is set once, before the loop, so the loop times only the read.
  if (!succeeded(state, cudaSetDevice(0), "cudaSetDevice")) return;
  for (auto _ : state) {
    if (!succeeded(state, cudaGetDevice(&device), "cudaGetDevice")) break;
    benchmark::DoNotOptimize(device);
  }
}
BENCHMARK(BM_CudaGetDevice);

/// The current context of a pushed (destroyable) context: the lookup and
/// the use every call on it holds.
void BM_CuCtxGetDevicePushed(benchmark::State& state) {
  installServices();
  CUcontext context = nullptr;
  // The context is created outside the loop and destroyed after it, so each iteration times only
  // cuCtxGetDevice on the current context.
  if (!succeeded(state, cuCtxCreate(&context, 0, 0), "cuCtxCreate")) return;
  CUdevice device = -1;
  for (auto _ : state) {
    if (!succeeded(state, cuCtxGetDevice(&device), "cuCtxGetDevice")) break;
    benchmark::DoNotOptimize(device);
  }
  // The result of the destroy call is not checked.
  cuCtxDestroy(context);
}
BENCHMARK(BM_CuCtxGetDevicePushed);

void BM_CuCtxGetCurrent(benchmark::State& state) {
  installServices();
  CUcontext context = nullptr;
  if (!succeeded(state, cudaSetDevice(0), "cudaSetDevice")) return;
  for (auto _ : state) {
    if (!succeeded(state, cuCtxGetCurrent(&context), "cuCtxGetCurrent")) break;
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_CuCtxGetCurrent);

void BM_CudaSetDevice(benchmark::State& state) {
  installServices();
  // Sets the same device on every iteration, so this times setting a device that is already
  // current.
  for (auto _ : state)
    if (!succeeded(state, cudaSetDevice(0), "cudaSetDevice")) break;
}
BENCHMARK(BM_CudaSetDevice);

} // namespace
