// The device library's copy, fill and conversion kernels run as CPU twins on
// the simulated GPU's grid runner, launched as the launchers plan them: the
// destination must match byte for byte, and nothing outside the region may
// change. The twins run the same work-item bodies as the GPU kernels.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/kernel_shapes.h"
#include "kernels/records.h"
#include "launch_geometry.h"
#include "twins/twins.h"
#include "twin_dispatch.h"

namespace quorvane::devlib {
namespace {

/// A buffer with guard bytes around it; `offset` shifts the region off its
/// 16-byte alignment.
struct Surface {
  // Storage holds the region plus 64 guard bytes and the offset, all set to seeded random values
  // so a stray write shows.
  Surface(std::size_t bytes, unsigned offset, std::uint32_t seed) : storage(bytes + 64 + offset), offset(offset) {
    std::mt19937 random(seed);
    for (unsigned char& byte : storage) byte = static_cast<unsigned char>(random());
  }
  // Skips 32 guard bytes, rounds up to 16, then adds offset. The base therefore lies 32 to 47 +
  // offset bytes into storage, which leaves at least 17 guard bytes after the region.
  unsigned char* base() { return storage.data() + 32 + offset + (16 - reinterpret_cast<std::uintptr_t>(storage.data() + 32) % 16) % 16; }

  std::vector<unsigned char> storage;
  unsigned offset;
};

struct Region {
  // width is bytes per row; pitch and slice pitch are the byte steps between rows and between
  // slices.
  std::uint64_t width, height, depth, pitch, slicePitch;
};

/// Whether byte `at` of a region laid out at pitch and slice pitch lies in it.
bool inRegion(const Region& region, std::uint64_t at) {
  // For {64, 9, 1, 80, 720}, byte 85 is row 1, column 5 and lies in the region; byte 150 is row 1,
  // column 70 and falls in the row's gap. Callers bound at by the total size first.
  const std::uint64_t z = at / region.slicePitch, inSlice = at % region.slicePitch;
  const std::uint64_t y = inSlice / region.pitch, x = inSlice % region.pitch;
  return z < region.depth && y < region.height && x < region.width;
}

std::string name(const Region& r, unsigned offset) {
  return std::to_string(r.width) + " x " + std::to_string(r.height) + " x " + std::to_string(r.depth) + ", pitch " +
         std::to_string(r.pitch) + ", slice pitch " + std::to_string(r.slicePitch) + ", offset " +
         std::to_string(offset);
}

// Covers a single byte, rows with and without gaps, a row over 64 KiB, 1100 narrow rows, and a
// slice pitch of 241 that leaves one byte after each slice of 5 rows of 48.
const Region regions[] = {
    {1, 1, 1, 1, 1},          {10, 1, 1, 10, 10},        {20, 1, 1, 20, 20},      {37, 1, 1, 37, 37},
    {4096, 1, 1, 4096, 4096}, {(1 << 16) + 4, 1, 1, (1 << 16) + 4, (1 << 16) + 4},
    {64, 9, 1, 80, 720},      {3, 33, 1, 16, 528},       {2, 40, 1, 2, 80},       {100, 7, 3, 112, 800},
    {48, 5, 4, 48, 241},      {4, 1100, 1, 4, 4400},
};

// Runs every region at both wave sizes, with 1 and with 120 compute units for the plan. The
// offsets shift only the source, so a nonzero offset gives source and destination different
// alignments.
TEST(KernelTwins, CopiesAreByteExact) {
  for (unsigned wave : {32u, 64u})
    for (std::uint32_t computeUnits : {1u, 120u})
      for (const Region& region : regions)
        for (unsigned offset : {0u, 1u, 4u, 8u}) {
          SCOPED_TRACE(name(region, offset) + ", wave " + std::to_string(wave) + ", units " +
                       std::to_string(computeUnits));
          const std::size_t bytes = region.slicePitch * region.depth;
          Surface source(bytes, offset, 1), destination(bytes, 0, 2);
          // Snapshot of the destination, guards included, to check the untouched bytes against.
          const std::vector<unsigned char> before = destination.storage;
          const CopyRecord record{reinterpret_cast<std::uint64_t>(destination.base()),
                                  reinterpret_cast<std::uint64_t>(source.base()),
                                  region.width, region.height, region.pitch, region.pitch, region.slicePitch,
                                  region.slicePitch, region.depth};
          // Planned for this unit count and wave size; the plan's kernel index then picks the twin
          // for that wave.
          const KernelLaunchPlan plan = planCopy(record, {0, computeUnits, wave});
          dispatch(copyTwin(plan.kernelIndex(), wave), record, plan.grid, plan.block);

          const std::ptrdiff_t start = destination.base() - destination.storage.data();
          unsigned wrong = 0;
          for (std::size_t i = 0; i < destination.storage.size(); ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) - start;
            // Source and destination share one layout, so a region byte at offset at must equal
            // the source byte at the same offset. Every other byte must keep its old value.
            const bool copied = at >= 0 && static_cast<std::size_t>(at) < bytes && inRegion(region, at);
            const unsigned char expected = copied ? source.base()[at] : before[i];
            if (destination.storage[i] != expected) ++wrong;
          }
          EXPECT_EQ(wrong, 0u);
        }
}

TEST(KernelTwins, FillsRepeatTheirPattern) {
  struct Pattern {
    const char* name;
    unsigned elementSize;
    std::uint32_t value;
  };
  const Pattern patterns[] = {{"8-bit", 1, 0xA5A5A5A5}, {"16-bit", 2, 0xBEEFBEEF}, {"32-bit", 4, 0x12345678}};
  for (const Pattern& pattern : patterns)
    for (const Region& region : regions)
      for (unsigned offset : {0u, 2u, 4u, 12u}) {
        // Skips layouts that would split a 2- or 4-byte element: width, offset, pitch and slice
        // pitch must all be multiples of the element size.
        if (region.width % pattern.elementSize != 0 || offset % pattern.elementSize != 0 ||
            region.pitch % pattern.elementSize != 0 || region.slicePitch % pattern.elementSize != 0)
          continue;
        SCOPED_TRACE(std::string(pattern.name) + ", " + name(region, offset));
        const std::size_t bytes = region.slicePitch * region.depth;
        Surface destination(bytes, offset, 3);
        const std::vector<unsigned char> before = destination.storage;
        const FillRecord record{reinterpret_cast<std::uint64_t>(destination.base()), pattern.value, 0,
                                region.width, region.height, region.pitch, region.depth, region.slicePitch};
        const KernelLaunchPlan plan = planFill(record, {0, 5, 32});
        dispatch(fillTwin(plan.kernelIndex(), 32), record, plan.grid, plan.block);

        const std::ptrdiff_t start = destination.base() - destination.storage.data();
        unsigned wrong = 0;
        for (std::size_t i = 0; i < destination.storage.size(); ++i) {
          const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) - start;
          const bool filled = at >= 0 && static_cast<std::size_t>(at) < bytes && inRegion(region, at);
          // The pattern restarts at each row's start. The byte at column at % pitch is byte
          // (column % 4) of the value, low byte first, so 0x12345678 puts 0x78 at column 0 and
          // 0x56 at column 1.
          const unsigned char expected =
              filled ? static_cast<unsigned char>(pattern.value >> (8 * ((at % region.pitch) % 4)))
                     : before[i];
          if (destination.storage[i] != expected) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
      }
}

TEST(KernelTwins, ConvertsOneFloat) {
  const float source = 1.5f;
  double destination = 0;
  const ConvertRecord record{reinterpret_cast<std::uint64_t>(&destination), reinterpret_cast<std::uint64_t>(&source)};
  // Only block and grid are set; a single work-item converts the one float.
  KernelLaunchPlan plan;
  plan.block = {1, 1, 1};
  plan.grid = {1, 1, 1};
  dispatch(convertTwin(), record, plan.grid, plan.block);
  EXPECT_EQ(destination, 1.5);
}

} // namespace
} // namespace quorvane::devlib
