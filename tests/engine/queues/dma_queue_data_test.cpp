// What the simulated SDMA engine leaves in memory after the queue's copies
// and fills: every byte of the destination region, and none beside it.
#include <cstring>
#include <vector>

#include "engine/dma_queue.h"
#include "sdma_expectations.h"
#include "simulated_queues.h"

namespace quorvane::Graph::test {
namespace {

class DmaQueueData : public ::testing::Test {
protected:
  void run(const char* isa, const CopyNodeInfo* copy, const FillNodeInfo* fill) {
    DmaQueue queue(targetFor(isa));
    EventPtr out = armedEvent();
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
    const std::uint64_t sourceSlice = c.depth > 1 ? c.sourceSlice : 0;
    const std::uint64_t destinationSlice = c.depth > 1 ? c.destinationSlice : 0;
    const std::uint64_t sourceBytes = c.sourceOffset + (c.depth - 1) * sourceSlice +
                                      (c.height - 1) * c.sourcePitch + c.width + 64;
    const std::uint64_t destinationBytes = c.destinationOffset + (c.depth - 1) * destinationSlice +
                                           (c.height - 1) * c.destinationPitch + c.width + 64;
    std::vector<std::uint8_t> source(sourceBytes), destination(destinationBytes, 0xEE);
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
    std::vector<std::uint8_t> memory(c.offset + c.size + 64, 0xEE);
    std::vector<std::uint8_t> expected = memory;
    std::uint8_t pattern[4];
    std::memcpy(pattern, &c.value, 4);
    for (std::uint64_t i = 0; i < c.size; ++i)
      expected[c.offset + i] = pattern[(i % 0x400000) % 4];
    FillNodeInfo info{addressOf(memory.data()) + c.offset, c.value, static_cast<std::uint32_t>(c.size)};
    run("gfx90a", nullptr, &info);
    ASSERT_TRUE(memory == expected);
  }
}

TEST_F(DmaQueueData, TiledCopiesRoundTrip) {
  // A 24 x 20 surface of 4-byte elements; an 11 x 9 x 2 window at (5, 3).
  constexpr std::uint32_t surfaceWidth = 24, surfaceHeight = 20, e = 2;
  constexpr std::uint32_t width = 11, height = 9, depth = 2, pitch = 64 * 4, slice = pitch * height;
  std::vector<std::uint8_t> linear(slice * depth), back(slice * depth, 0), surface(64 * 64 * 4 * depth, 0);
  for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<std::uint8_t>(i * 13 + 1);
  for (const char* isa : {"gfx90a", "gfx1100"}) {
    SCOPED_TRACE(isa);
    CopyNodeInfo info;
    info.tiledWordA = surfaceWidth - 1, info.tiledWordB = surfaceHeight - 1;
    info.tiledX = 5, info.tiledY = 3;
    // A mode with a layout on both generations (256-byte blocks).
    info.log2ElementSize = e, info.swizzleMode = 2;
    info.width = width << e, info.height = height, info.depth = depth;
    info.source = addressOf(linear.data()), info.sourcePitch = pitch;
    info.destination = addressOf(surface.data());
    run(isa, &info, nullptr);

    info.detile = 1;
    info.source = addressOf(surface.data()), info.sourcePitch = 0;
    info.destination = addressOf(back.data()), info.destinationPitch = pitch;
    run(isa, &info, nullptr);
    for (std::uint32_t z = 0; z < depth; ++z)
      for (std::uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(0, std::memcmp(&back[z * slice + y * pitch], &linear[z * slice + y * pitch], width << e))
            << "row " << y << " slice " << z;
  }
}

} // namespace
} // namespace quorvane::Graph::test
