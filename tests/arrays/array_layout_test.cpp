// The memory layout of arrays and mipmapped arrays and their extent checks,
// with a recording stand-in for device memory.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "foundation/isa_table.h"
#include "memory/cuda_array.h"

namespace quorvane {
namespace {

const IsaLimits& gfx9Limits() { return *getIsaByName("gfx90a").limits; }
const IsaLimits& gfx12Limits() { return *getIsaByName("gfx1200").limits; }

/// Hands out addresses from a counter and records what is live.
class RecordingMemory final : public ArrayMemory {
public:
  // Rounds the counter up to the next multiple of `alignment` before handing it out, so with a
  // 256-byte alignment a counter at 0x10064 yields 0x10100. The counter then moves past the block,
  // so blocks from one instance never overlap and the sizes and alignments vectors record every
  // call in order.
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) override {
    sizes.push_back(size);
    alignments.push_back(alignment);
    next = (next + alignment - 1) / alignment * alignment;
    const std::uint64_t address = next;
    next += size;
    ++live;
    return address;
  }
  // Only the count changes and the address is ignored, so `live` shows whether every allocation
  // was balanced by a free, not which block was given back.
  void free(std::uint64_t) noexcept override { --live; }

  std::vector<std::uint64_t> sizes;
  std::vector<std::uint64_t> alignments;
  // Allocations minus frees; the tests expect zero once the owning array is destroyed.
  int live = 0;
  std::uint64_t next = 0x10000;
};

cudaChannelFormatDesc channels(int x, int y, int z, int w, cudaChannelFormatKind kind) { return {x, y, z, w, kind}; }

const cudaChannelFormatDesc byte1 = channels(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
const cudaChannelFormatDesc float4 = channels(32, 32, 32, 32, cudaChannelFormatKindFloat);

// The expected values follow from the rows themselves. A single-row array keeps its exact width,
// and rows of two or more dimensions pad to 256 bytes on gfx9 and 128 on gfx12. Three dimensions
// give slicePitch = pitch × height (256 × 10 = 2560) and size = slicePitch × depth (2560 × 4 =
// 10240). Two 10-bit channels take 4 bytes per element (10 × 4 = 40).
TEST(ArrayLayout, PadsRowsAndSlicesToTheFamilysAlignment) {
  struct Row {
    const char* name;
    bool gfx12;
    std::uint32_t flags;
    std::uint64_t width, height, depth;
    cudaChannelFormatDesc format;
    std::uint64_t pitch, slicePitch, size;
  } rows[] = {
      {"one dimension keeps the row", false, 0, 100, 0, 0, byte1, 100, 100, 100},
      {"two dimensions pad the row", false, 0, 100, 1, 0, byte1, 256, 256, 256},
      {"gfx12 pads rows to 128", true, 0, 100, 1, 0, byte1, 128, 128, 128},
      {"float4 elements are 16 bytes", false, 0, 10, 0, 0, float4, 160, 160, 160},
      {"layered one dimension pads", false, 1, 100, 0, 3, byte1, 256, 256, 768},
      {"three dimensions", false, 0, 100, 10, 4, byte1, 256, 2560, 10240},
      {"gfx12 slices pad the row stride to 256", true, 0, 100, 10, 4, byte1, 128, 2560, 10240},
      {"odd channel bits round up", false, 0, 10, 0, 0, channels(10, 10, 0, 0, cudaChannelFormatKindUnsigned), 40,
       40, 40},
  };
  // Each row gets its own memory, and the array lives in an inner scope so its destructor runs
  // before `live` is checked.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingMemory memory;
    {
      CUDAArray array;
      array.init(row.gfx12 ? gfx12Limits() : gfx9Limits(), memory, row.flags, row.width, row.height, row.depth,
                 row.format);
      EXPECT_EQ(array.pitch, row.pitch);
      EXPECT_EQ(array.slicePitch, row.slicePitch);
      // An array makes exactly one allocation, and the alignment it asks for is the family's, not
      // the pitch.
      ASSERT_EQ(memory.sizes.size(), 1u);
      EXPECT_EQ(memory.sizes[0], row.size);
      EXPECT_EQ(memory.alignments[0], row.gfx12 ? 1024u : 256u);
      // A standalone array owns its block, unlike the levels of a mipmapped array, which report 0.
      EXPECT_EQ(array.ownsMemory, 1);
    }
    EXPECT_EQ(memory.live, 0) << "the array gives its memory back";
  }
}

// Every row must throw before anything is allocated, which `memory.sizes` being empty afterwards
// proves. The flag values come from the rows: 1 is layered, 2 is refused as a surface, 4 is
// cubemap and 5 is layered cubemap. On gfx9, widths past 16384 and depths past 8192 are refused.
// The last row's channel widths make the byte count overflow.
TEST(ArrayLayout, RefusesFlagsExtentsAndSizesBeforeAllocating) {
  struct Row {
    const char* name;
    std::uint32_t flags;
    std::uint64_t width, height, depth;
    cudaChannelFormatDesc format;
    cudaError code;
    const char* message;
  } rows[] = {
      {"surface flag", 2, 16, 16, 0, byte1, cudaErrorNotSupported, "flags has unsupported value"},
      {"unknown flag", 0x100, 16, 16, 0, byte1, cudaErrorNotSupported, "flags has unsupported value"},
      {"no width", 0, 0, 16, 0, byte1, cudaErrorInvalidValue, "Array width is 0"},
      {"layered without layers", 1, 16, 16, 0, byte1, cudaErrorInvalidValue, "Layered array has no layers"},
      {"depth without height", 0, 16, 0, 4, byte1, cudaErrorInvalidValue, "Array height is 0 but depth is not"},
      {"too wide", 0, 16385, 0, 0, byte1, cudaErrorInvalidValue, "Array extent exceeds the device's limits"},
      {"too deep", 0, 16, 16, 8193, byte1, cudaErrorInvalidValue, "Array extent exceeds the device's limits"},
      {"cubemap faces differ", 4, 64, 32, 6, byte1, cudaErrorInvalidValue, "Cubemap width and height differ"},
      {"cubemap of 5 faces", 4, 64, 64, 5, byte1, cudaErrorInvalidValue, "Cubemap depth is not multiple of 6"},
      {"layered cubemap of 9", 5, 64, 64, 9, byte1, cudaErrorInvalidValue, "Cubemap depth is not multiple of 6"},
      {"negative channel", 0, 16, 0, 0, channels(-8, 0, 0, 0, cudaChannelFormatKindSigned), cudaErrorInvalidValue,
       "channel format description x < 0"},
      {"size wraps", 0, 16384, 16384, 8192, channels(0x7FFFFFFF, 0x7FFFFFFF, 0, 0, cudaChannelFormatKindSigned),
       cudaErrorInvalidValue, "array size exceeds the address space"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingMemory memory;
    try {
      CUDAArray array;
      array.init(gfx9Limits(), memory, row.flags, row.width, row.height, row.depth, row.format);
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, row.code);
      EXPECT_EQ(std::string(error.message()), row.message);
    }
    EXPECT_TRUE(memory.sizes.empty());
  }
  // The accepted cubemaps are six faces, and a layered cubemap of twelve faces, that is two layers
  // of six.
  for (auto [flags, depth] : {std::pair{4u, 6u}, std::pair{5u, 12u}}) {
    RecordingMemory memory;
    CUDAArray cubemap;
    EXPECT_NO_THROW(cubemap.init(gfx9Limits(), memory, flags, 64, 64, depth, byte1)) << flags;
  }
}

// A 256×256 chain of 9 levels runs down to 1×1 and takes one allocation. Level 8 sits at the base
// address, and each larger level starts where the previous one's slicePitch ends, so the summed
// slicePitches equal the allocated size.
TEST(MipmappedArrayLayout, PlacesTheSmallestLevelFirstAndLevelZeroLast) {
  RecordingMemory memory;
  {
    MipmappedArray mipmapped;
    mipmapped.init(gfx9Limits(), memory, 0, 9, 256, 256, 0, byte1);
    ASSERT_EQ(mipmapped.levels.size(), 9u);
    ASSERT_EQ(memory.sizes.size(), 1u);
    const CUDAArray& smallest = mipmapped.levels[8];
    EXPECT_EQ(smallest.width, 1u);
    EXPECT_EQ(smallest.height, 1u);
    EXPECT_EQ(smallest.address, mipmapped.address);
    std::uint64_t end = mipmapped.address;
    // `l-- > 0` visits l = 8 down to 0, smallest level first, without an unsigned index wrapping
    // below zero.
    for (std::size_t l = mipmapped.levels.size(); l-- > 0;) {
      const CUDAArray& level = mipmapped.levels[l];
      SCOPED_TRACE(l);
      EXPECT_EQ(level.width, 256u >> l);
      EXPECT_EQ(level.address, end) << "levels follow each other from the smallest";
      EXPECT_EQ(level.isMipLevel, 1);
      // Levels point into the parent's block, so only the parent frees memory.
      EXPECT_EQ(level.ownsMemory, 0);
      end += level.slicePitch;
    }
    EXPECT_EQ(end - mipmapped.address, memory.sizes[0]);
    EXPECT_EQ(mipmapped.levels[0].pitch, 256u);
  }
  EXPECT_EQ(memory.live, 0);
}

// With 4 layers of a 3-level chain, every level keeps depth 4. Each level's slicePitch is the byte
// size of one full chain, so layer k of any level lies k chains past that level's first layer, and
// the single allocation is chain × 4.
TEST(MipmappedArrayLayout, LayersKeepTheirCountAndRepeatTheChain) {
  RecordingMemory memory;
  MipmappedArray mipmapped;
  mipmapped.init(gfx9Limits(), memory, 1, 3, 64, 64, 4, byte1);
  std::uint64_t chain = 0;
  for (const CUDAArray& level : mipmapped.levels) {
    EXPECT_EQ(level.depth, 4u);
    // `max(height, 1)` counts a level of height 0 as one row.
    chain += std::max<std::uint64_t>(level.height, 1) * level.pitch;
  }
  for (const CUDAArray& level : mipmapped.levels) EXPECT_EQ(level.slicePitch, chain);
  EXPECT_EQ(memory.sizes[0], chain * 4);
}

// Both 0 and 17 levels must be refused before allocating.
TEST(MipmappedArrayLayout, RefusesLevelCountsOutsideOneToSixteen) {
  for (std::uint64_t levels : {0u, 17u}) {
    RecordingMemory memory;
    MipmappedArray mipmapped;
    try {
      mipmapped.init(gfx9Limits(), memory, 0, levels, 64, 64, 0, byte1);
      ADD_FAILURE() << levels;
    } catch (const ApiError& error) {
      EXPECT_EQ(std::string(error.message()), "numLevels out of range");
    }
    EXPECT_TRUE(memory.sizes.empty());
  }
}

} // namespace
} // namespace quorvane
