// classifyAddress per call, beside a loop that only reads the addresses.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "memory/address_classifier.h"

namespace {

constexpr std::size_t addressCount = 4096;

/// Addresses spread over the whole map and a little beyond, so every kind's
/// test sees hits and misses.
std::vector<std::uint64_t> sampleAddresses() {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::uint64_t> inMap(0x3F000000000, 0x560000000000);
  std::vector<std::uint64_t> addresses(addressCount);
  for (std::uint64_t& address : addresses) address = inMap(random);
  return addresses;
}

/// Calls are independent, as in a copy set-up classifying source and
/// destination; each iteration classifies a batch and folds the results so
/// that nothing is optimized away.
constexpr std::size_t batch = 256;

void ClassifyAddress(benchmark::State& state) {
  std::vector<std::uint64_t> addresses = sampleAddresses();
  std::size_t next = 0;
  for (auto _ : state) {
    std::uint64_t folded = 0;
    for (std::size_t i = 0; i < batch; ++i) {
      quorvane::AddressClass result = quorvane::classifyAddress(addresses[next + i]);
      folded += static_cast<std::uint32_t>(result.kind) ^ static_cast<std::uint32_t>(result.device) ^
                result.blockLog2 ^ result.deviceLocal ^ result.inMappedRange;
    }
    benchmark::DoNotOptimize(folded);
    next = (next + batch) % addressCount;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(ClassifyAddress);

/// The same loop folding the addresses themselves: the floor of the above.
void FoldAddressBaseline(benchmark::State& state) {
  std::vector<std::uint64_t> addresses = sampleAddresses();
  std::size_t next = 0;
  for (auto _ : state) {
    std::uint64_t folded = 0;
    for (std::size_t i = 0; i < batch; ++i) folded += addresses[next + i] >> 3;
    benchmark::DoNotOptimize(folded);
    next = (next + batch) % addressCount;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(FoldAddressBaseline);

} // namespace
