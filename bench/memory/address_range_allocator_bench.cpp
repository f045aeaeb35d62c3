// The address-range allocator under churn: 10,000 live ranges in an 8 GiB
// region, each step freeing one at random and allocating a new one. The same
// steps run on the plain address-order scan of the test suite as baseline.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "memory/address_map.h"
#include "memory/address_range_allocator.h"
#include "reference_range_allocator.h"

namespace {

constexpr std::size_t liveRanges = 10000;
constexpr std::uint64_t unit = 1024;

struct Churn {
  /// Sizes of the allocations, in order: the first liveRanges fill the
  /// region, the rest replace the victims.
  std::vector<std::uint64_t> sizes;
  std::vector<std::size_t> victims;
};

Churn makeChurn(std::size_t steps) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<std::uint64_t> units(1, 256);
  std::uniform_int_distribution<std::size_t> victim(0, liveRanges - 1);
  Churn churn;
  for (std::size_t i = 0; i < liveRanges + steps; ++i) churn.sizes.push_back(units(random) * unit);
  for (std::size_t i = 0; i < steps; ++i) churn.victims.push_back(victim(random));
  return churn;
}

struct IndexedAllocator {
  quorvane::AddressRangeAllocator allocator;
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) { return allocator.allocate(size, alignment); }
  void free(std::uint64_t address, std::uint64_t size) { allocator.free(address, size); }
};

struct ScanningAllocator {
  quorvane::rangecheck::ReferenceRangeAllocator allocator;
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) {
    return allocator.allocate(size, alignment).address;
  }
  void free(std::uint64_t address, std::uint64_t size) { allocator.free(address, size); }
};

/// Arg 0: alignment log2. 10 is the unit, which every range respects (the
/// region allocators' case); 16 leaves most gaps misaligned.
template <typename Allocator> void RangeChurn(benchmark::State& state) {
  const std::uint64_t alignment = std::uint64_t{1} << state.range(0);
  const std::size_t warmUp = 20000;
  const std::size_t steps = 1 << 16;
  const Churn churn = makeChurn(warmUp + steps);
  const quorvane::AddressRegion region = quorvane::regionOfKind(quorvane::AddressKind::DeviceMedium, 0);
  Allocator allocator{{region.base, region.base + region.size}};

  struct Live {
    std::uint64_t address;
    std::uint64_t size;
  };
  std::vector<Live> live;
  std::size_t next = 0;
  for (; next < liveRanges; ++next) live.push_back({allocator.allocate(churn.sizes[next], alignment), churn.sizes[next]});
  auto step = [&](std::size_t i) {
    Live& victim = live[churn.victims[i]];
    allocator.free(victim.address, victim.size);
    std::uint64_t size = churn.sizes[liveRanges + i];
    victim = {allocator.allocate(size, alignment), size};
  };
  std::size_t i = 0;
  for (; i < warmUp; ++i) step(i);
  for (auto _ : state) {
    step(i);
    if (++i == warmUp + steps) i = warmUp;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(RangeChurn<IndexedAllocator>)->Name("RangeAllocatorChurn")->ArgName("alignmentLog2")->Arg(10)->Arg(16);
BENCHMARK(RangeChurn<ScanningAllocator>)->Name("AddressOrderScanChurn")->ArgName("alignmentLog2")->Arg(10)->Arg(16);

} // namespace
