// Random sequences of allocate, allocateAt and free, run on the real
// allocator (indexed gaps) and on the reference (a linear scan in address
// order): every result and the used runs after every step must match.
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "range_allocator_probe.h"

namespace quorvane::rangecheck {
namespace {

struct RandomProfile {
  const char* name;
  std::uint64_t regionStart;
  std::uint64_t regionSize;
  /// Sizes are multiples of this, as the region allocators' unit-padded ones.
  std::uint64_t granule;
  std::uint64_t maxGranules;
  /// Fixed addresses are multiples of this.
  std::uint64_t addressGranule;
  unsigned minAlignmentLog2;
  unsigned maxAlignmentLog2;
};

// clang-format off
const RandomProfile profiles[] = {
    // Boundaries at every byte, region start off any alignment: exercises the
    // fallback paths of the search.
    // name              start        size       granule max    fixed   alignment log2
    {"Unaligned",        0x10030,     0x8000,    1,      0x400, 1,      0,  10},
    // Unit-padded sizes and unit or larger alignments, as the allocators ask.
    {"UnitAligned",      0x100000000, 0x4000000, 0x1000, 64,    0x1000, 12, 17},
    // Alignment equal to the granule: every gap start is aligned but those
    // left by fixed ranges.
    {"GranuleAligned",   0x504000000, 0x400000,  0x400,  16,    0x100,  10, 10},
    // Few gaps of few lengths: many ties between equally long gaps.
    {"SmallMixed",       0x1000,      0x2000,    0x10,   32,    0x10,   4,  9},
    {"EqualLengths",     0x8000,      0x4000,    0x100,  4,     0x40,   8,  9},
};
// clang-format on

class RandomSequence {
public:
  RandomSequence(const RandomProfile& profile, std::uint64_t seed)
      : profile_(profile), random_(seed), real_(profile.regionStart, profile.regionStart + profile.regionSize),
        reference_(profile.regionStart, profile.regionStart + profile.regionSize) {}

  void step() {
    int choice = pick(0, 99);
    if (choice < 45) {
      std::uint64_t size = randomSize();
      std::uint64_t alignment = randomAlignment();
      check("allocate", allocate(real_, size, alignment), reference_.allocate(size, alignment));
    } else if (choice < 60) {
      std::uint64_t slots = profile_.regionSize * 5 / 4 / profile_.addressGranule;
      std::uint64_t address = profile_.regionStart - profile_.regionSize / 8 + pick(0, slots) * profile_.addressGranule;
      std::uint64_t size = randomSize();
      check("allocateAt", allocateAt(real_, address, size), reference_.allocateAt(address, size));
    } else {
      auto [address, size] = randomFreeRange();
      check("free", free(real_, address, size), reference_.free(address, size));
    }
  }

private:
  std::uint64_t pick(std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random_);
  }

  std::uint64_t randomSize() {
    if (pick(0, 99) == 0) return pick(0, 1) ? 0 : profile_.regionSize + 1;
    return pick(1, profile_.maxGranules) * profile_.granule;
  }

  std::uint64_t randomAlignment() {
    if (pick(0, 99) == 0) return pick(0, 1) ? 0 : 24;
    return std::uint64_t{1} << pick(profile_.minAlignmentLog2, profile_.maxAlignmentLog2);
  }

  /// Mostly a granule-aligned piece of a used run; sometimes any range.
  std::pair<std::uint64_t, std::uint64_t> randomFreeRange() {
    const auto& runs = reference_.runs();
    if (runs.empty() || pick(0, 9) == 0) {
      return {profile_.regionStart + pick(0, profile_.regionSize), randomSize()};
    }
    const UsedRun& run = runs[pick(0, runs.size() - 1)];
    std::uint64_t granules = (run.end - run.start) / profile_.granule;
    if (granules == 0) return {run.start, run.end - run.start};
    std::uint64_t first = pick(0, granules - 1);
    std::uint64_t count = pick(1, std::min<std::uint64_t>(granules - first, profile_.maxGranules));
    return {run.start + first * profile_.granule, count * profile_.granule};
  }

  void check(const char* operation, const Outcome& real, const Outcome& expected) {
    ++steps_;
    ASSERT_EQ(real, expected) << operation << " at step " << steps_;
    ASSERT_EQ(usedRuns(real_), reference_.runs()) << operation << " at step " << steps_;
  }

  const RandomProfile& profile_;
  std::mt19937_64 random_;
  AddressRangeAllocator real_;
  ReferenceRangeAllocator reference_;
  int steps_ = 0;
};

TEST(AddressRangeAllocatorRandom, MatchesReferenceScan) {
  for (const RandomProfile& profile : profiles) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(profile.name) + " seed " + std::to_string(seed));
      RandomSequence sequence(profile, seed);
      for (int i = 0; i < 4000; ++i) {
        sequence.step();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

} // namespace
} // namespace quorvane::rangecheck
