// Fills that need the fill kernel reach the device library's launcher with
// the pattern and the reduced shape, and the node it returns runs in stream
// order. A stand-in library writes what its arguments describe on the host.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <quorvane/device_library.h>

#include "foundation/api_error.h"
#include "device_test_support.h"
#include "engine/kernel_launch_node.h"
#include "engine/scheduler.h"
#include "engine/stream.h"
#include "fill_reference.h"

namespace quorvane::test {
namespace {

// Guard byte written over each block before a fill, so bytes the fill must not touch can be told
// apart from filled ones.
constexpr std::uint8_t guard = 0xEE;

// The fillMemory arguments as recorded, with dst stored as an integer so it can be compared
// against block addresses plus an offset.
struct FillCall {
  std::uint64_t dst;
  std::uint32_t value;
  std::uint64_t width, height, depth, pitch, slicePitch;
};

/// Records each fill and returns a host node that carries it out from the
/// arguments alone: the pattern repeats from each row's first byte.
class RecordingLibrary final : public DeviceLibraryBase {
public:
  // The launchers other than fillMemory return a default KernelLaunchNode, and the tests here
  // check only fillMemory.
  KernelLaunchNode copyMemory(Stream&, KernelArgsLoc, void*, const void*, std::uint64_t, std::uint64_t,
                              std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, bool,
                              bool) const override {
    return {};
  }
  KernelLaunchNode tiledCopyMemory(Stream&, KernelArgsLoc, void*, void*, std::uint64_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint8_t,
                                   AmdSwizzleMode, bool) const override {
    return {};
  }
  KernelLaunchNode fillMemory(Stream& stream, KernelArgsLoc, void* dst, std::uint32_t value, std::uint64_t width,
                              std::uint64_t height, std::uint64_t depth, std::uint64_t pitch,
                              std::uint64_t slicePitch) const override {
    // With fail set, fillMemory throws before recording anything or making a node. The second test
    // expects the entry point to turn this into CUDA_ERROR_OUT_OF_MEMORY.
    if (fail) throw ApiError(cudaErrorMemoryAllocation, "%s", "no argument memory");
    const FillCall call{reinterpret_cast<std::uint64_t>(dst), value, width, height, depth, pitch, slicePitch};
    {
      // fillMemory is const, so calls and mutex are mutable. The tests read calls only after
      // synchronizing the stream.
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(call);
    }
    Graph::NodePtr node = stream.getScheduler().getNode();
    // The call is captured by value, and column x gets byte x % 4 of value, low byte first. With
    // 0x12341234, columns 0 and 1 get 0x34 and 0x12. The pattern restarts at every row and slice.
    node->makeHost().function = [call](const Graph::HostFnArgs&) {
      for (std::uint64_t z = 0; z < call.depth; ++z)
        for (std::uint64_t y = 0; y < call.height; ++y)
          for (std::uint64_t x = 0; x < call.width; ++x)
            reinterpret_cast<std::uint8_t*>(call.dst + z * call.slicePitch + y * call.pitch)[x] =
                static_cast<std::uint8_t>(call.value >> (8 * (x % 4)));
    };
    // The returned launch carries only the host node, and its other members keep their defaults.
    KernelLaunchNode launch;
    launch.node = std::move(node);
    return launch;
  }
  TrapHandlerCode trapHandlerCode() const override { return {nullptr, 0}; }
  bool checkTiledCopy(const Device&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint64_t, std::uint8_t, AmdSwizzleMode) const override {
    return true;
  }
  std::uint64_t tiledSurfaceBytes(const Device&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t,
                                  AmdSwizzleMode) const override {
    return 0;
  }

  // A test sets this to make fillMemory throw.
  bool fail = false;
  mutable std::mutex mutex;
  mutable std::vector<FillCall> calls;
};

class FillKernelPath : public ::testing::Test {
protected:
  // Initializes device 0, keeps its current library for TearDown, and puts the recording library
  // in its place.
  void SetUp() override {
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    device.lazyInitialize();
    original = device.deviceLibrary;
    device.deviceLibrary = &library;
  }
  void TearDown() override {
    // Pending fills are drained before the original library goes back, so no node made by a test
    // is still queued when the next test starts.
    cudaDeviceSynchronize();
    device.deviceLibrary = original;
  }

  Device& device = deviceAt(0);
  DeviceLibraryBase* original = nullptr;
  RecordingLibrary library;
};

// FillCase reads as offset, element size, value and width in elements, then height, pitch, depth
// and slice pitch; expected.dst is a byte offset into the block. A 16-bit width of 1001 reaches
// the launcher as 2002 bytes, with 0x1234 doubled to 0x12341234, and a byte pattern is repeated
// four times. Slices with a pitch of 192, which is 3 rows of 64, are merged into 12 rows of a
// single slice.
TEST_F(FillKernelPath, TheLauncherGetsThePatternAndTheReducedShape) {
  struct Row {
    const char* name;
    FillCase fill;
    FillCall expected;
  } rows[] = {
      {"16-bit pattern", {2, 2, 0x1234, 1001}, {2, 0x12341234, 2002, 1, 1, 0, 0}},
      {"32-bit pattern", {4, 4, 0x12345678, 100}, {4, 0x12345678, 400, 1, 1, 0, 0}},
      {"past the SDMA limit", {1, 1, 0x3C, 0x80001}, {1, 0x3C3C3C3C, 0x80001, 1, 1, 0, 0}},
      {"rows", {3, 1, 0x77, 100, 9, 160}, {3, 0x77777777, 100, 9, 1, 160, 0}},
      {"separate slices", {1, 1, 0x21, 50, 3, 64, 4, 256}, {1, 0x21212121, 50, 3, 4, 64, 256}},
      {"contiguous slices become rows", {0, 1, 0x42, 50, 3, 64, 4, 192}, {0, 0x42424242, 50, 12, 1, 64, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FillCase& c = row.fill;
    // The size covers the last row of the last slice plus 64 guard bytes past it. For "separate
    // slices" that is 1 + 3*256 + 2*64 + 50 + 64 = 1011 bytes.
    const std::uint64_t size = c.offset + (c.depth - 1) * c.slicePitch + (c.height - 1) * c.pitch +
                               c.width * c.elementSize + 64;
    DeviceBlock block(device, size);
    std::memset(block.pointer, guard, size);
    auto* dst = static_cast<std::uint8_t*>(block.pointer) + c.offset;
    auto address = reinterpret_cast<CUdeviceptr>(dst);
    library.calls.clear();
    CUresult result = CUDA_SUCCESS;
    // The entry point is picked by shape. The 3D call's ysize is slicePitch / pitch, so a slice
    // pitch of 256 over a pitch of 64 gives 4.
    if (c.depth > 1)
      result = static_cast<CUresult>(cudaMemset3D(make_cudaPitchedPtr(dst, c.pitch, c.width, c.slicePitch / c.pitch),
                                                  int(c.value), make_cudaExtent(c.width, c.height, c.depth)));
    else if (c.height > 1)
      result = cuMemsetD2D8_v2(address, c.pitch, static_cast<unsigned char>(c.value), c.width, c.height);
    else if (c.elementSize == 1)
      result = cuMemsetD8_v2(address, static_cast<unsigned char>(c.value), c.width);
    else if (c.elementSize == 2)
      result = cuMemsetD16_v2(address, static_cast<unsigned short>(c.value), c.width);
    else
      result = cuMemsetD32_v2(address, c.value, c.width);
    ASSERT_EQ(result, CUDA_SUCCESS);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    // Each fill must reach the launcher exactly once.
    ASSERT_EQ(library.calls.size(), 1u);
    const FillCall& call = library.calls[0];
    EXPECT_EQ(call.dst, reinterpret_cast<std::uint64_t>(block.pointer) + row.expected.dst);
    EXPECT_EQ(call.value, row.expected.value);
    EXPECT_EQ(call.width, row.expected.width);
    EXPECT_EQ(call.height, row.expected.height);
    EXPECT_EQ(call.depth, row.expected.depth);
    EXPECT_EQ(call.pitch, row.expected.pitch);
    EXPECT_EQ(call.slicePitch, row.expected.slicePitch);
    // The whole block, guard bytes included, must match the reference fill.
    const std::vector<std::uint8_t> expected = referenceFill(size, c, guard);
    EXPECT_EQ(std::memcmp(block.pointer, expected.data(), size), 0);
  }
}

// When the launcher throws, the entry point returns the error and the stream still synchronizes
// cleanly. The block's first byte also keeps the guard value, so nothing ran.
TEST_F(FillKernelPath, ALauncherFailureIsTheCallsAndEnqueuesNothing) {
  library.fail = true;
  DeviceBlock block(device, 4096);
  std::memset(block.pointer, guard, 4096);
  EXPECT_EQ(cuMemsetD32Async(reinterpret_cast<CUdeviceptr>(block.pointer), 0x12345678, 16, nullptr),
            CUDA_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess) << "the stream holds no failed work";
  EXPECT_EQ(static_cast<std::uint8_t*>(block.pointer)[0], guard);
}

} // namespace
} // namespace quorvane::test
