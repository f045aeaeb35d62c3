// The registry's warm path: allocation and freeing that find their block
// already committed (no HSAKMT call), and both that cycle and pointer
// queries from one and from several threads (pointer queries' target: at 8
// threads at most 3 times the one-thread cost, "vsOneThread"). Runs on the
// simulated GPU (scripts/bench). The placement baseline measures the
// address-range allocator's part of the warm path in the same run, so the
// registry's own cost reads as the difference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <qvsim/control.h>

#include "same_run_baseline.h"

#include "hsakmt/types.h"
#include "memory/address_range_allocator.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_device.h"

namespace quorvane {
namespace {

/// One simulated GPU, its allocator set and a registry, built once.
struct RegistryBench {
  RegistryBench() {
    hsaKmtOpenKFD();
    device = std::make_unique<MemoryDevice>(0, qvsimGpuCount() ? qvsimGpu(0)->node : 1);
    MemoryTopology topology;
    topology.devices.push_back(device.get());
    topology.deviceKmtNodes.push_back(device->kmtNode);
    publishMemoryTopology(std::move(topology));
    set = std::make_unique<DeviceAllocators>(*device);
    classes = {&set->allocator(AddressKind::DeviceSmall), 21, &set->allocator(AddressKind::DeviceMedium), 26};
    // A few live allocations around the ones under test, as in a program.
    for (int i = 0; i < 64; ++i) live[i] = allocate(256 + 64 * i);
  }

  std::uint64_t allocate(std::uint64_t size) {
    return registry.allocate(false, size, 1, classes, set->allocator(AddressKind::DeviceLarge));
  }

  static RegistryBench& get() {
    static RegistryBench* bench = new RegistryBench();
    return *bench;
  }

  std::unique_ptr<MemoryDevice> device;
  std::unique_ptr<DeviceAllocators> set;
  AllocationRegistry registry;
  AllocatorSizeClasses classes{};
  std::uint64_t live[64]{};
};

void warmAllocateFree(benchmark::State& state) {
  RegistryBench& bench = RegistryBench::get();
  const auto size = static_cast<std::uint64_t>(state.range(0));
  // The first round commits; every later one reuses the block.
  bench.registry.free(bench.allocate(size));
  const long committedBefore = qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS);
  for (auto _ : state) {
    std::uint64_t address = bench.allocate(size);
    benchmark::DoNotOptimize(address);
    bench.registry.free(address);
  }
  if (qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS) != committedBefore) state.SkipWithError("the warm path committed memory");
}
BENCHMARK(warmAllocateFree)->Arg(256)->Arg(64 << 10)->Arg(4 << 20);

/// The same cycle on several threads at once ("vsOneThread": processor time
/// per cycle against one thread; goal: at 8 threads at most 3). The warm
/// cycle shares the registry's lock, so threads need not wait for each
/// other.
void warmAllocateFreeThreads(benchmark::State& state) {
  RegistryBench& bench = RegistryBench::get();
  bench.registry.free(bench.allocate(256));
  quorvane::bench::ThreadCost cost(state, "warmAllocateFree");
  for (auto _ : state) {
    std::uint64_t address = bench.allocate(256);
    benchmark::DoNotOptimize(address);
    bench.registry.free(address);
  }
}
BENCHMARK(warmAllocateFreeThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

/// The address-range placement alone, which the warm path contains: the
/// registry's own share is the difference.
void rangePlacementBaseline(benchmark::State& state) {
  AddressRangeAllocator ranges(0x520000000000 + (std::uint64_t{48} << 30), 0x520000000000 + (std::uint64_t{49} << 30));
  for (int i = 0; i < 64; ++i) ranges.allocate(1024, 1024);
  for (auto _ : state) {
    std::uint64_t address = ranges.allocate(1024, 1024);
    benchmark::DoNotOptimize(address);
    ranges.free(address, 1024);
  }
}
BENCHMARK(rangePlacementBaseline);

void pointerInfo(benchmark::State& state) {
  RegistryBench& bench = RegistryBench::get();
  const std::uint64_t address = bench.live[state.thread_index() % 64] + 16;
  quorvane::bench::ThreadCost cost(state, "pointerInfo");
  for (auto _ : state) benchmark::DoNotOptimize(bench.registry.getPointerInfo(address));
}
BENCHMARK(pointerInfo)->ThreadRange(1, 8)->UseRealTime();

} // namespace
} // namespace quorvane
