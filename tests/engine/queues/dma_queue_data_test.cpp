// What the simulated SDMA engine leaves in memory after the queue's copies
// and fills: every byte of the destination region, and none beside it.
#include <cstring>
#include <string>
#include <vector>

#include "amd_swizzle_layout.h"
#include "engine/dma_queue.h"
#include "sdma_expectations.h"
#include "simulated_queues.h"

namespace quorvane::Graph::test {
namespace {

class DmaQueueData : public ::testing::Test {
protected:
  void run(const char* isa, const CopyNodeInfo* copy, const FillNodeInfo* fill) {
    // A fresh queue per call, built for the named target.
    DmaQueue queue(targetFor(isa));
    EventPtr out = armedEvent();
    // Bound before std::move(out), so the event can still be awaited once the queue owns it.
    const Event& done = *out;
    if (copy)
      queue.addCopy(*copy, {}, std::move(out));
    else
      queue.addFill(*fill, {}, std::move(out));
    queue.publish();
    waitDone(done);
  }
};

struct CopyCase {
  const char* name;
  const char* isa;
  std::uint32_t width, height, depth;
  std::uint64_t sourceOffset, destinationOffset;
  std::uint64_t sourcePitch, destinationPitch, sourceSlice, destinationSlice;
};

TEST_F(DmaQueueData, CopiesMoveExactlyTheirRegion) {
  const CopyCase cases[] = {
      {"linear", "gfx90a", 1000, 1, 1, 3, 5, 0, 0, 0, 0},
      {"linear over two chunks", "gfx1100", 0x3FFFE0 + 77, 1, 1, 0, 1, 0, 0, 0, 0},
      {"2D rows", "gfx90a", 30, 7, 1, 1, 2, 33, 40, 0, 0},
      {"3D sub-window, 16-byte elements", "gfx90a", 64, 5, 3, 0, 16, 128, 80, 1024, 512},
      {"3D sub-window, 2-byte aligned", "gfx1100", 10, 4, 3, 2, 6, 22, 14, 100, 60},
      {"3D sub-window, odd addresses", "gfx90a", 9, 3, 2, 1, 3, 13, 11, 50, 40},
      {"3D on gfx12", "gfx1201", 48, 6, 4, 4, 8, 64, 48, 512, 300},
      {"3D wider than one rectangle", "gfx90a", 20000, 2, 2, 1, 3, 20000, 20000, 40000, 40000},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Slice pitches count only with more than one slice; for a single slice the sizes below ignore
    // them.
    const std::uint64_t sourceSlice = c.depth > 1 ? c.sourceSlice : 0;
    const std::uint64_t destinationSlice = c.depth > 1 ? c.destinationSlice : 0;
    // Each buffer reaches the region's last byte plus 64 spare bytes. For "linear": 3 + 0 + 0 +
    // 1000 + 64 = 1067 source bytes.
    const std::uint64_t sourceBytes = c.sourceOffset + (c.depth - 1) * sourceSlice +
                                      (c.height - 1) * c.sourcePitch + c.width + 64;
    const std::uint64_t destinationBytes = c.destinationOffset + (c.depth - 1) * destinationSlice +
                                           (c.height - 1) * c.destinationPitch + c.width + 64;
    // The 0xEE background makes any write outside the region break the comparison below, including
    // writes into the spare bytes.
    std::vector<std::uint8_t> source(sourceBytes), destination(destinationBytes, 0xEE);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a copy from a shifted
    // address shows up as a mismatch.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::vector<std::uint8_t> expected = destination;
    for (std::uint64_t z = 0; z < c.depth; ++z)
      for (std::uint64_t y = 0; y < c.height; ++y)
        std::memcpy(&expected[c.destinationOffset + z * destinationSlice + y * c.destinationPitch],
                    &source[c.sourceOffset + z * sourceSlice + y * c.sourcePitch], c.width);

    CopyNodeInfo info;
    info.source = addressOf(source.data()) + c.sourceOffset;
    info.destination = addressOf(destination.data()) + c.destinationOffset;
    info.sourcePitch = c.sourcePitch, info.destinationPitch = c.destinationPitch;
    info.sourceSlicePitch = c.sourceSlice, info.destinationSlicePitch = c.destinationSlice;
    info.width = c.width, info.height = c.height, info.depth = c.depth;
    run(c.isa, &info, nullptr);
    ASSERT_TRUE(destination == expected);
  }
}

struct FillCase {
  const char* name;
  std::uint64_t offset, size;
  std::uint32_t value;
};

TEST_F(DmaQueueData, FillsWriteTheirPattern) {
  const FillCase cases[] = {
      {"small", 4, 64, 0x11223344},
      {"one byte", 8, 1, 0xAB},
      {"unaligned length", 0, 4097, 0xDEADBEEF},
      {"over 4 MiB", 0, (4 << 20) + 12, 0x01020304},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 64 spare bytes of 0xEE after the fill catch any overrun.
    std::vector<std::uint8_t> memory(c.offset + c.size + 64, 0xEE);
    std::vector<std::uint8_t> expected = memory;
    std::uint8_t pattern[4];
    // The pattern bytes are taken in host order; the "one byte" case writes only pattern[0].
    std::memcpy(pattern, &c.value, 4);
    for (std::uint64_t i = 0; i < c.size; ++i)
      expected[c.offset + i] = pattern[(i % 0x400000) % 4];
    // The size is narrowed to 32 bits; 4 MiB + 12 still fits.
    FillNodeInfo info{addressOf(memory.data()) + c.offset, c.value, static_cast<std::uint32_t>(c.size)};
    run("gfx90a", nullptr, &info);
    ASSERT_TRUE(memory == expected);
  }
}

TEST_F(DmaQueueData, TiledCopiesRoundTrip) {
  // A 24 x 20 surface of 4-byte elements; an 11 x 9 x 2 window at (5, 3).
  constexpr std::uint32_t surfaceWidth = 24, surfaceHeight = 20, e = 2;
  // A 256-byte linear pitch and a slice of 256 × 9 = 2304 bytes; the surface buffer gives each
  // slice 64 × 64 × 4 = 16384 bytes.
  constexpr std::uint32_t width = 11, height = 9, depth = 2, pitch = 64 * 4, slice = pitch * height;
  std::vector<std::uint8_t> linear(slice * depth), back(slice * depth, 0), surface(64 * 64 * 4 * depth, 0);
  for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<std::uint8_t>(i * 13 + 1);
  for (const char* isa : {"gfx90a", "gfx1100"}) {
    SCOPED_TRACE(isa);
    CopyNodeInfo info;
    // The tiled words hold the surface width and height minus one.
    info.tiledWordA = surfaceWidth - 1, info.tiledWordB = surfaceHeight - 1;
    info.tiledX = 5, info.tiledY = 3;
    // A mode with a layout on both generations (256-byte blocks).
    info.log2ElementSize = e, info.swizzleMode = 2;
    // The width is in bytes: 11 << 2 = 44.
    info.width = width << e, info.height = height, info.depth = depth;
    info.source = addressOf(linear.data()), info.sourcePitch = pitch;
    info.destination = addressOf(surface.data());
    run(isa, &info, nullptr);

    // The second pass reads the window back: the surface becomes the source at pitch 0, and `back`
    // the destination at the linear pitch.
    info.detile = 1;
    info.source = addressOf(surface.data()), info.sourcePitch = 0;
    info.destination = addressOf(back.data()), info.destinationPitch = pitch;
    run(isa, &info, nullptr);
    // Only the 44 window bytes of each row are compared, not the rest of each 256-byte pitch.
    for (std::uint32_t z = 0; z < depth; ++z)
      for (std::uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(0, std::memcmp(&back[z * slice + y * pitch], &linear[z * slice + y * pitch], width << e))
            << "row " << y << " slice " << z;
  }
}

struct TiledRowsCase {
  const char* name;
  const char* isa;
  std::uint8_t e;
  /// In elements, rows and slices.
  std::uint32_t width, height, depth;
  /// Bytes from one linear row to the next; slices follow at height rows.
  std::uint64_t pitch;
  /// Of the first linear row from the start of its buffer.
  std::uint64_t offset;
};

// Rows of the linear side at any pitch, of each element size: the surface
// holds each element where AMD's layout (the simulator's reading of the
// published patterns) puts it and nothing else, and the rows read back hold
// it with every other byte of their buffer untouched.
TEST_F(DmaQueueData, TiledRowsAtAnyPitchLandWhereTheLayoutPutsThem) {
  const TiledRowsCase cases[] = {
      {"1-byte elements, an odd pitch", "gfx90a", 0, 11, 9, 1, 13, 0},
      {"2-byte elements, an odd pitch", "gfx90a", 1, 11, 9, 1, 25, 0},
      {"4-byte elements, a pitch 2 past whole ones", "gfx1100", 2, 11, 9, 1, 46, 2},
      {"8-byte elements, an odd pitch from an odd byte", "gfx1201", 3, 7, 6, 1, 61, 3},
      {"16-byte elements, a pitch 4 past whole ones", "gfx1100", 4, 7, 6, 1, 116, 0},
      {"4-byte elements, whole ones", "gfx1201", 2, 11, 9, 1, 48, 0},
      {"1-byte elements, a pitch past the packet's field", "gfx1100", 0, 11, 3, 1, 0x4001, 0},
      {"4-byte elements, two slices at a pitch 1 past whole ones", "gfx90a", 2, 11, 4, 2, 45, 0},
  };
  // The same window and surface as the round-trip test: origin (5, 3) on a 24 × 20 surface.
  constexpr std::uint32_t surfaceWidth = 24, surfaceHeight = 20, tiledX = 5, tiledY = 3;
  // 256-byte blocks, a layout on every generation.
  constexpr std::uint8_t mode = 2;
  for (const TiledRowsCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.isa);
    const QueueTarget target = targetFor(c.isa);
    const QvsimGpu* gpu = qvsimGpuByNode(target.kmtNode);
    const qvsim::SwizzleLayout layout =
        qvsim::amdSwizzleLayout({gpu->gfxMajor, gpu->gfxMinor, gpu->gbAddrConfig}, mode, c.e);
    ASSERT_TRUE(layout.exists());
    // e is the element size in bytes; with 2-byte elements an 11-element row is 22 bytes.
    const std::uint64_t e = std::uint64_t{1} << c.e, rowBytes = c.width * e;
    const std::uint64_t sliceBytes = layout.surfaceBytes(surfaceWidth, surfaceHeight);
    // Slices follow directly after height rows, so the last row is depth·height − 1. First case: 0
    // + 8 × 13 + 11 + 64 = 179 bytes.
    const std::uint64_t linearBytes = c.offset + (std::uint64_t{c.depth} * c.height - 1) * c.pitch + rowBytes + 64;
    const auto linearAt = [&](std::uint32_t z, std::uint32_t y, std::uint64_t b) {
      return c.offset + (std::uint64_t{z} * c.height + y) * c.pitch + b;
    };
    const auto surfaceAt = [&](std::uint32_t z, std::uint32_t y, std::uint64_t b) {
      // Linear byte b maps to element column tiledX + b / e, byte b % e within it, with slices
      // sliceBytes apart. With 4-byte elements, b = 9 is byte 1 of column 7.
      return z * sliceBytes +
             layout.address(tiledX + b / e, tiledY + y, layout.blocksPerRow(surfaceWidth)) + b % e;
    };
    // Different backgrounds on the two sides (0xEE surface, 0x5A back) make stray writes in either
    // direction visible.
    std::vector<std::uint8_t> linear(linearBytes), back(linearBytes, 0x5A), surface(sliceBytes * c.depth, 0xEE);
    for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<std::uint8_t>(i * 13 + i / 253 + 1);
    std::vector<std::uint8_t> expectedSurface = surface, expectedBack = back;
    for (std::uint32_t z = 0; z < c.depth; ++z)
      for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint64_t b = 0; b < rowBytes; ++b) {
          expectedSurface[surfaceAt(z, y, b)] = linear[linearAt(z, y, b)];
          expectedBack[linearAt(z, y, b)] = linear[linearAt(z, y, b)];
        }

    CopyNodeInfo info;
    info.tiledWordA = surfaceWidth - 1, info.tiledWordB = surfaceHeight - 1;
    info.tiledX = tiledX, info.tiledY = tiledY;
    info.log2ElementSize = c.e, info.swizzleMode = mode;
    info.width = static_cast<std::uint32_t>(rowBytes), info.height = c.height, info.depth = c.depth;
    info.source = addressOf(linear.data()) + c.offset, info.sourcePitch = c.pitch;
    info.destination = addressOf(surface.data());
    run(c.isa, &info, nullptr);
    EXPECT_TRUE(surface == expectedSurface) << "the surface";

    info.detile = 1;
    info.source = addressOf(surface.data()), info.sourcePitch = 0;
    // The read-back uses the same offset and pitch as the source rows, so `back` should change
    // only at row bytes.
    info.destination = addressOf(back.data()) + c.offset, info.destinationPitch = c.pitch;
    run(c.isa, &info, nullptr);
    EXPECT_TRUE(back == expectedBack) << "the rows read back";
  }
}

} // namespace
} // namespace quorvane::Graph::test
