// The copy and fill twins run a whole dispatch at once: for every kernel and
// launch shape, including dispatches that are one part of a split launch and
// grids that leave work-items idle, they must write exactly the bytes the
// kernel's work-items write, one by one, over the same grid.
#include <array>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <hsa/aql_packet.h>

#include "kernels/bodies.h"
#include "kernels/kernel_shapes.h"
#include "kernels/records.h"
#include "launch_geometry.h"
#include "twins/twins.h"

namespace quorvane::devlib {
namespace {

/// A packet's groups and block, and the hidden block's view of the whole
/// launch: a split launch's part covers fewer x blocks than the hidden grid,
/// starting at its x block offset.
struct LaunchCase {
  // Printed through caseName by SCOPED_TRACE, so a failure names the case it came from.
  const char* name;
  // Region size: width is bytes per row, then rows and slices; height and depth decide the
  // kernel's dimension count through dimensionsOf.
  std::uint64_t width, height, depth;
  LaunchExtent groups, block;
  std::uint32_t launchBlocksX;  // the hidden grid's x
  // First hidden-grid x block that this packet's groups stand for.
  std::uint32_t xBlockOffset;
  std::uint32_t idleItemsX;  // items the packet's x grid lacks at its end
};

// In "second part of a split launch" the hidden grid has 5 x blocks and the packet has 2 groups at
// offset 3, so it covers blocks 3 and 4, while "first part" covers blocks 0 to 2. "last group
// short of items" gives the packet 3 * 64 - 17 = 175 x items, so its last group runs only 47.
const LaunchCase cases[] = {
    {"one item", 1, 1, 1, {1, 1, 1}, {1, 1, 1}, 1, 0, 0},
    {"partial unit at the row's end", 37, 1, 1, {1, 1, 1}, {3, 1, 1}, 1, 0, 0},
    {"grid-stride rounds", 16 * 3000 + 7, 1, 1, {2, 1, 1}, {64, 1, 1}, 2, 0, 0},
    {"second part of a split launch", 16 * 5000 + 3, 1, 1, {2, 1, 1}, {32, 1, 1}, 5, 3, 0},
    {"first part of a split launch", 16 * 5000 + 3, 1, 1, {3, 1, 1}, {32, 1, 1}, 5, 0, 0},
    {"last group short of items", 16 * 700 + 9, 1, 1, {3, 1, 1}, {64, 1, 1}, 3, 0, 17},
    {"more items than units", 40, 1, 1, {2, 1, 1}, {64, 1, 1}, 2, 0, 0},
    {"rows in strides", 200, 70, 1, {2, 2, 1}, {32, 4, 1}, 2, 0, 0},
    {"rows of a split launch", 300, 9, 1, {1, 3, 1}, {16, 2, 1}, 4, 2, 0},
    {"slices", 90, 5, 4, {1, 1, 1}, {8, 2, 1}, 1, 0, 0},
};

/// Storage with random bytes, and a region inside it aligned to `alignment`
/// exactly (not to more), so that every kernel's alignment holds.
struct Buffer {
  Buffer(std::size_t bytes, unsigned alignment, std::uint32_t seed) : storage(bytes + 64) {
    std::mt19937 random(seed);
    for (unsigned char& byte : storage) byte = static_cast<unsigned char>(random());
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(storage.data()) + 16;
    // Rounds storage.data() + 16 up to a multiple of 16, then adds alignment % 16. With alignment
    // 4 the region sits 4 bytes past a 16-byte boundary, so it is aligned to 4 but not to 8;
    // alignment 16 adds nothing. The region starts at most 46 bytes in, so the 64 spare bytes hold
    // it.
    region = storage.data() + 16 + (32 - start % 16) % 16 + alignment % 16;
  }
  std::vector<unsigned char> storage;
  unsigned char* region = nullptr;
};

using ItemFunction = void (*)(const void* kernarg, const WorkItem& item);

// Runs one work-item of copy shape Shape in D dimensions with x stride X. The record is copied out
// of the raw segment bytes into a typed local before use.
template <unsigned Shape, unsigned D, unsigned X> void copyByItem(const void* kernarg, const WorkItem& item) {
  constexpr AccessShape shape = copyShapes[Shape];
  CopyRecord record;
  std::memcpy(&record, kernarg, sizeof record);
  copyItem<shape.alignment, shape.accessBytes, shape.granularity, D, X>(record, item);
}

template <unsigned Shape, unsigned D, unsigned X> void fillByItem(const void* kernarg, const WorkItem& item) {
  constexpr AccessShape shape = fillShapes[Shape];
  FillRecord record;
  std::memcpy(&record, kernarg, sizeof record);
  fillItem<shape.alignment, shape.accessBytes, shape.granularity, D, X>(record, item);
}

// Entry shape * maxDimensions + dimensions - 1 holds the item function for that shape and
// dimension count, with X taken from blockStrideX for this wave. The table is indexed by the
// result of kernelIndex, so that function must number kernels in the same order.
template <unsigned Wave> const auto copyItems = []<std::size_t... index>(std::index_sequence<index...>) {
  return std::array<ItemFunction, sizeof...(index)>{
      &copyByItem<index / maxDimensions, index % maxDimensions + 1, blockStrideX(index % maxDimensions + 1, Wave)>...};
}(std::make_index_sequence<copyShapeCount * maxDimensions>{});

// Same layout as copyItems, built over the fill shapes.
template <unsigned Wave> const auto fillItems = []<std::size_t... index>(std::index_sequence<index...>) {
  return std::array<ItemFunction, sizeof...(index)>{
      &fillByItem<index / maxDimensions, index % maxDimensions + 1, blockStrideX(index % maxDimensions + 1, Wave)>...};
}(std::make_index_sequence<fillShapeCount * maxDimensions>{});

/// The argument segment and packet of one case, and both ways to run it.
struct Launch {
  Launch(const LaunchCase& launch, const void* record, std::size_t recordSize) : launch(launch) {
    // The record sits at the segment's start and the hidden block sits at the offset that
    // hiddenBlockOffset gives for the record's size.
    segment.resize(hiddenBlockOffset(recordSize) + sizeof(HiddenBlock));
    std::memcpy(segment.data(), record, recordSize);
    // The hidden grid's x is the whole launch's block count, not the packet's group count. A split
    // part therefore sees the full launch and finds its own place in it through xBlockOffset.
    hidden = {{launch.block.x, launch.block.y, launch.block.z},
              {launch.launchBlocksX, launch.groups.y, launch.groups.z},
              launch.xBlockOffset};
    std::memcpy(segment.data() + hiddenBlockOffset(recordSize), &hidden, sizeof hidden);
    // The value 3 declares a three-dimensional dispatch in the HSA packet's dimension bits;
    // dimensions the case does not use carry size 1.
    packet.setup = 3;
    packet.workgroup_size_x = static_cast<std::uint16_t>(launch.block.x);
    packet.workgroup_size_y = static_cast<std::uint16_t>(launch.block.y);
    packet.workgroup_size_z = static_cast<std::uint16_t>(launch.block.z);
    // Grid sizes count work-items, not groups. x drops the idle items, which gives 175 in the
    // short-last-group case.
    packet.grid_size_x = launch.groups.x * launch.block.x - launch.idleItemsX;
    packet.grid_size_y = launch.groups.y * launch.block.y;
    packet.grid_size_z = launch.groups.z * launch.block.z;
    packet.kernarg_address = segment.data();
  }

  // The twin runs the entire packet in one call, taking its sizes and kernarg address from the
  // packet.
  void byTwin(TwinFunction twin) const { twin(segment.data(), &packet, nullptr); }

  /// Every work-item of the packet's grid, group by group.
  void byItems(ItemFunction item) const {
    // Sizes come from the packet rather than the case, so idle items at the x end are never run.
    const std::uint32_t grid[3] = {packet.grid_size_x, packet.grid_size_y, packet.grid_size_z};
    const std::uint32_t block[3] = {launch.block.x, launch.block.y, launch.block.z};
    // Group loops continue while a group's first item lies inside the grid. Item loops stop at the
    // block edge or the grid edge, so with 175 x items and blocks of 64 the third group runs x 0
    // to 46 only.
    for (std::uint32_t gz = 0; gz * block[2] < grid[2]; ++gz)
      for (std::uint32_t gy = 0; gy * block[1] < grid[1]; ++gy)
        for (std::uint32_t gx = 0; gx * block[0] < grid[0]; ++gx)
          for (std::uint32_t z = 0; z < block[2] && gz * block[2] + z < grid[2]; ++z)
            for (std::uint32_t y = 0; y < block[1] && gy * block[1] + y < grid[1]; ++y)
              for (std::uint32_t x = 0; x < block[0] && gx * block[0] + x < grid[0]; ++x)
                item(segment.data(), WorkItem{{x, y, z}, {gx, gy, gz}, &hidden});
  }

  // Refers into the static cases array, which outlives every Launch.
  const LaunchCase& launch;
  std::vector<unsigned char> segment;
  // Kept as a member so the pointer handed to each WorkItem stays valid through byItems.
  HiddenBlock hidden{};
  hsa_kernel_dispatch_packet_t packet{};
};

struct Layout {
  std::uint64_t pitch, slicePitch, bytes;
};

/// Pitches that keep every row at the region's alignment, with a gap after
/// each row and slice that must stay untouched.
Layout layoutOf(const LaunchCase& launch) {
  // Adding 24 and rounding down to a multiple of 16 keeps rows on 16-byte steps and leaves a gap
  // of 9 to 24 bytes after each row; width 37 gives pitch 48 and an 11-byte gap.
  const std::uint64_t pitch = (launch.width + 24) & ~std::uint64_t{15};
  // pitch * height is a multiple of 16, so adding 32 keeps slices aligned and leaves a 32-byte gap
  // after each slice.
  const std::uint64_t slicePitch = pitch * launch.height + 32;
  return {pitch, slicePitch, slicePitch * launch.depth};
}

std::string caseName(const LaunchCase& launch, unsigned wave, unsigned kernel) {
  return std::string(launch.name) + ", wave " + std::to_string(wave) + ", kernel " + std::to_string(kernel);
}

template <unsigned Wave> void checkCopies() {
  for (const LaunchCase& launch : cases)
    for (unsigned shape = 0; shape < copyShapeCount; ++shape) {
      // kernelIndex takes no wave size, so the same index selects from both waves' tables and
      // twins.
      const unsigned kernel = kernelIndex(shape, dimensionsOf(launch.height, launch.depth));
      SCOPED_TRACE(caseName(launch, Wave, kernel));
      const Layout layout = layoutOf(launch);
      // Seeds 1 and 2 make source and destination bytes differ, so a byte left uncopied shows up
      // in the comparison.
      const Buffer source(layout.bytes, copyShapes[shape].alignment, 1);
      // Copying the Buffer gives both destinations identical starting bytes, but the copy's region
      // still points into byItems.storage.
      Buffer byItems(layout.bytes, copyShapes[shape].alignment, 2), byTwin = byItems;
      // Moves the copy's region to the same offset inside its own storage.
      byTwin.region = byTwin.storage.data() + (byItems.region - byItems.storage.data());
      auto recordFor = [&](Buffer& destination) {
        return CopyRecord{reinterpret_cast<std::uint64_t>(destination.region),
                          reinterpret_cast<std::uint64_t>(source.region),
                          launch.width, launch.height, layout.pitch, layout.pitch, layout.slicePitch,
                          layout.slicePitch, launch.depth};
      };
      // Each record targets its own destination, and both read the same source.
      const CopyRecord itemsRecord = recordFor(byItems), twinRecord = recordFor(byTwin);
      // The work-items write one destination and the twin writes the other, each from an identical
      // segment layout and packet.
      Launch(launch, &itemsRecord, sizeof itemsRecord).byItems(copyItems<Wave>.at(kernel));
      Launch(launch, &twinRecord, sizeof twinRecord).byTwin(copyTwin(kernel, Wave));
      // Compares the whole storage, gaps and spare bytes included, so a write outside the region
      // by either side fails the case.
      EXPECT_TRUE(byTwin.storage == byItems.storage);
    }
}

template <unsigned Wave> void checkFills(std::uint32_t value) {
  for (const LaunchCase& launch : cases)
    for (unsigned shape = 0; shape < fillShapeCount; ++shape) {
      const unsigned kernel = kernelIndex(shape, dimensionsOf(launch.height, launch.depth));
      SCOPED_TRACE(caseName(launch, Wave, kernel));
      const Layout layout = layoutOf(launch);
      // Seed 3 fills both destinations, since the copied Buffer shares its starting bytes.
      Buffer byItems(layout.bytes, fillShapes[shape].alignment, 3), byTwin = byItems;
      byTwin.region = byTwin.storage.data() + (byItems.region - byItems.storage.data());
      auto recordFor = [&](Buffer& destination) {
        return FillRecord{reinterpret_cast<std::uint64_t>(destination.region), value, 0, launch.width,
                          launch.height, layout.pitch, launch.depth, layout.slicePitch};
      };
      const FillRecord itemsRecord = recordFor(byItems), twinRecord = recordFor(byTwin);
      Launch(launch, &itemsRecord, sizeof itemsRecord).byItems(fillItems<Wave>.at(kernel));
      Launch(launch, &twinRecord, sizeof twinRecord).byTwin(fillTwin(kernel, Wave));
      EXPECT_TRUE(byTwin.storage == byItems.storage);
    }
}

TEST(DispatchTwins, CopiesWriteWhatTheWorkItemsWrite) {
  // The wave size selects different item tables and twins, because blockStrideX and copyTwin both
  // take it.
  checkCopies<32>();
  checkCopies<64>();
}

TEST(DispatchTwins, FillsWriteWhatTheWorkItemsWrite) {
  // 0x12345678 has four distinct bytes, so a byte written at the wrong position shows; 0xC3C3C3C3
  // repeats a single byte.
  for (std::uint32_t value : {0x12345678u, 0xC3C3C3C3u}) {
    SCOPED_TRACE(value);
    checkFills<32>(value);
    checkFills<64>(value);
  }
}

} // namespace
} // namespace quorvane::devlib
