// Memsets through the entry points on the simulated GPU, checked byte for
// byte against the reference with guard bytes around them: device memory
// (SDMA fills, and the fill kernel once kernels launch on streams), memory
// the runtime does not know (host fills), another device's memory, and the
// device's own zero fills.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "fill_reference.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "stream_gate.h"

// The per-thread exports: the headers map cudaMemsetAsync to the _ptsz one on
// request, and the _ptds ones stand beside them.
extern "C" {
cudaError_t cudaMemsetAsync_ptsz(void* devPtr, int value, size_t count, cudaStream_t stream);
cudaError_t cudaMemsetAsync_ptds(void* devPtr, int value, size_t count, cudaStream_t stream);
cudaError_t cudaMemset2DAsync_ptsz(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                                   cudaStream_t stream);
cudaError_t cudaMemset2DAsync_ptds(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                                   cudaStream_t stream);
cudaError_t cudaMemset3DAsync_ptsz(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent, cudaStream_t stream);
cudaError_t cudaMemset3DAsync_ptds(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent, cudaStream_t stream);
}

namespace quorvane::test {
namespace {

// Guard byte around every fill, checked by the reference comparison on both sides of the filled
// span.
constexpr std::uint8_t guard = 0xEE;

/// The synchronous entry point for the case's element size and dimensions.
int fillThroughEntryPoint(void* base, const FillCase& c) {
  auto* dst = static_cast<std::uint8_t*>(base) + c.offset;
  auto address = reinterpret_cast<CUdeviceptr>(dst);
  // Three-dimensional fills go through cudaMemset3D, whose ysize is slicePitch / pitch. The
  // expectations flag cases that this form cannot express.
  if (c.depth > 1) {
    EXPECT_EQ(c.elementSize, 1u) << "three dimensions are bytewise";
    EXPECT_EQ(c.slicePitch % c.pitch, 0u);
    return cudaMemset3D(make_cudaPitchedPtr(dst, c.pitch, c.width, c.slicePitch / c.pitch), int(c.value),
                        make_cudaExtent(c.width, c.height, c.depth));
  }
  const bool rows = c.height > 1;
  // One-byte fills use the runtime entry points and wider ones use the driver's D16 and D32 forms.
  // Both report success as 0, which is what callers compare against cudaSuccess.
  switch (c.elementSize) {
  case 1:
    return rows ? cudaMemset2D(dst, c.pitch, int(c.value), c.width, c.height) : cudaMemset(dst, int(c.value), c.width);
  case 2:
    return rows ? cuMemsetD2D16_v2(address, c.pitch, static_cast<unsigned short>(c.value), c.width, c.height)
                : cuMemsetD16_v2(address, static_cast<unsigned short>(c.value), c.width);
  default:
    return rows ? cuMemsetD2D32_v2(address, c.pitch, c.value, c.width, c.height)
                : cuMemsetD32_v2(address, c.value, c.width);
  }
}

// The span runs from the block start to one past the last filled byte. For "8-bit separate slices"
// it is 1 + 3*256 + 2*64 + 50 = 947.
std::uint64_t spanOf(const FillCase& c) {
  return c.offset + (c.depth - 1) * c.slicePitch + (c.height - 1) * c.pitch + c.width * c.elementSize;
}

struct MatrixRow {
  std::string name;
  FillCase fill;
  /// One row of at most 512 KiB with a one-byte pattern: SDMA; else the
  /// fill kernel.
  bool sdma;
};

// For each offset from 0 to 3 and each byte count, there is an 8-bit row, plus 16- and 32-bit rows
// with equal pattern bytes where the count divides. 0x7FFFF and 0x80000 sit at the 512 KiB limit,
// and the 0x80001 row below is one byte past it.
std::vector<MatrixRow> matrixRows() {
  std::vector<MatrixRow> rows;
  for (std::uint64_t offset : {0u, 1u, 2u, 3u})
    for (std::uint64_t bytes : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 4099u, 0x7FFFFu, 0x80000u}) {
      const std::string at = " at +" + std::to_string(offset) + ", " + std::to_string(bytes) + " B";
      rows.push_back({"8-bit" + at, {offset, 1, 0xAB, bytes}, true});
      // The offset is rounded down to the element size (3 & ~1 = 2, 3 & ~3 = 0) so the wider rows
      // stay aligned.
      if (bytes % 2 == 0) rows.push_back({"16-bit equal bytes" + at, {offset & ~1u, 2, 0x4141, bytes / 2}, true});
      if (bytes % 4 == 0) rows.push_back({"32-bit equal bytes" + at, {offset & ~3u, 4, 0x5A5A5A5A, bytes / 4}, true});
    }
  rows.push_back({"8-bit past the SDMA limit", {1, 1, 0x3C, 0x80001}, false});
  rows.push_back({"16-bit pattern", {2, 2, 0x1234, 1001}, false});
  rows.push_back({"32-bit pattern", {4, 4, 0x12345678, 1001}, false});
  // Aligned, so the kernel stores 16 bytes at a time and ends on a shorter
  // store.
  rows.push_back({"16-bit pattern, 16-byte stores and a 2-byte tail", {0, 2, 0x1234, 1001}, false});
  rows.push_back({"32-bit pattern, 16-byte stores and a 4-byte tail", {0, 4, 0x12345678, 0x40001}, false});
  rows.push_back({"8-bit rows", {3, 1, 0x77, 100, 9, 160}, false});
  rows.push_back({"16-bit rows", {2, 2, 0xBEEF, 37, 5, 96}, false});
  rows.push_back({"32-bit rows", {0, 4, 0xCAFEF00D, 13, 4, 64}, false});
  rows.push_back({"8-bit separate slices", {1, 1, 0x21, 50, 3, 64, 4, 256}, false});
  rows.push_back({"8-bit contiguous slices", {0, 1, 0x42, 50, 3, 64, 4, 192}, false});
  return rows;
}

// SDMA rows must succeed. Kernel rows may still be refused with cudaErrorNotSupported, and those
// are counted rather than failed. Every row that does run must match the reference, including its
// guard bytes.
TEST(FillMatrix, DeviceMemoryHoldsExactlyTheFilledBytes) {
  Device& device = deviceAt(0);
  unsigned pendingKernelRows = 0;
  for (const MatrixRow& row : matrixRows()) {
    SCOPED_TRACE(row.name);
    // 64 guard bytes past the span catch a fill that runs long, and nonzero offsets leave guard
    // bytes before it as well.
    const std::uint64_t size = spanOf(row.fill) + 64;
    DeviceBlock block(device, size);
    std::memset(block.pointer, guard, size);
    const int result = fillThroughEntryPoint(block.pointer, row.fill);
    if (!row.sdma && result == cudaErrorNotSupported) {
      // The fill kernel needs kernel launches on streams.
      ++pendingKernelRows;
      continue;
    }
    ASSERT_EQ(result, cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    const std::vector<std::uint8_t> expected = referenceFill(size, row.fill, guard);
    ASSERT_EQ(std::memcmp(block.pointer, expected.data(), size), 0);
  }
  if (pendingKernelRows) std::printf("%u fill-kernel rows wait for stream launches\n", pendingKernelRows);
}

/// Holds the legacy stream of the current context and opens it from
/// another thread a little later: a synchronous fill that returns at once
/// has not run yet.
class HeldLegacyStream {
public:
  // Blocks the legacy stream (nullptr) at once and opens it from a thread 200 ms later. A fill
  // queued behind the block would still be pending if a call returned early.
  HeldLegacyStream() {
    gate.block(nullptr);
    opener = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gate.open();
    });
  }
  // Joins in the destructor body, before the members are destroyed, so the gate outlives the
  // thread that opens it.
  ~HeldLegacyStream() { opener.join(); }

private:
  StreamGate gate;
  std::thread opener;
};

// Every matrix row, kernel rows included, must succeed on host memory and be complete when the
// call returns. A 4096-byte fill made while the legacy stream is held must also have written every
// byte by the time cudaMemset returns.
TEST(FillMatrix, MemoryTheRuntimeDoesNotKnowIsFilledBeforeASynchronousCallReturns) {
  for (const MatrixRow& row : matrixRows()) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> buffer(spanOf(row.fill) + 64, guard);
    ASSERT_EQ(fillThroughEntryPoint(buffer.data(), row.fill), cudaSuccess);
    ASSERT_EQ(buffer, referenceFill(buffer.size(), row.fill, guard));
  }
  std::vector<std::uint8_t> buffer(4096, guard);
  {
    HeldLegacyStream held;
    ASSERT_EQ(cudaMemset(buffer.data(), 0x11, buffer.size()), cudaSuccess);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0x11)) << "returned before the fill ran";
  }
}

// Memory recorded in the registry of a context created with CU_CTX_SYNC_MEMOPS must already hold
// 0x22 when cudaMemset returns, even though the legacy stream is held.
TEST(FillMatrix, ContextsWithSynchronousMemoryOperationsWaitForDeviceFills) {
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxCreate_v2(&context, CU_CTX_SYNC_MEMOPS, 0), CUDA_SUCCESS);
  Device& device = deviceAt(0);
  device.lazyInitialize();
  AllocationRegistry& registry = *initializedContext().allocationRegistry;
  // Recorded against the current context, as the allocation entry points do.
  const std::uint64_t address =
      registry.allocateFrom(device.allocators->allocator(AddressKind::DeviceLarge), true, 4096, 4096);
  auto* bytes = reinterpret_cast<std::uint8_t*>(address);
  std::memset(bytes, guard, 4096);
  {
    HeldLegacyStream held;
    ASSERT_EQ(cudaMemset(bytes, 0x22, 4096), cudaSuccess);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4096), std::vector<std::uint8_t>(4096, 0x22))
        << "returned before the fill ran";
  }
  // The memory is freed while this context is still current, and only then is the context popped
  // and destroyed.
  registry.free(address);
  CUcontext popped = nullptr;
  ASSERT_EQ(cuCtxPopCurrent_v2(&popped), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxDestroy_v2(context), CUDA_SUCCESS);
}

/// A per-thread asynchronous fill of 4096 bytes (64 rows of 64, 4 slices of
/// 16 rows) given stream 0.
struct PerThreadFill {
  const char* name;
  // Receives the buffer and the byte value; every form covers exactly the 4096 bytes of the
  // buffer.
  cudaError_t (*fill)(std::uint8_t* bytes, int value);
};

const PerThreadFill perThreadFills[] = {
    {"cudaMemsetAsync_ptsz", [](std::uint8_t* b, int v) { return cudaMemsetAsync_ptsz(b, v, 4096, nullptr); }},
    {"cudaMemsetAsync_ptds", [](std::uint8_t* b, int v) { return cudaMemsetAsync_ptds(b, v, 4096, nullptr); }},
    {"cudaMemset2DAsync_ptsz",
     [](std::uint8_t* b, int v) { return cudaMemset2DAsync_ptsz(b, 64, v, 64, 64, nullptr); }},
    {"cudaMemset2DAsync_ptds",
     [](std::uint8_t* b, int v) { return cudaMemset2DAsync_ptds(b, 64, v, 64, 64, nullptr); }},
    {"cudaMemset3DAsync_ptsz",
     [](std::uint8_t* b, int v) {
       return cudaMemset3DAsync_ptsz(make_cudaPitchedPtr(b, 64, 64, 16), v, make_cudaExtent(64, 16, 4), nullptr);
     }},
    {"cudaMemset3DAsync_ptds",
     [](std::uint8_t* b, int v) {
       return cudaMemset3DAsync_ptds(make_cudaPitchedPtr(b, 64, 64, 16), v, make_cudaExtent(64, 16, 4), nullptr);
     }},
};

TEST(FillMatrix, PerThreadAsynchronousFillsRunInThePerThreadStreamsOrder) {
  for (const PerThreadFill& form : perThreadFills) {
    SCOPED_TRACE(form.name);
    std::vector<std::uint8_t> buffer(4096, guard);
    StreamGate gate;
    // Blocks the per-thread stream. A fill given stream 0 through a per-thread export must queue
    // behind it, so after settle() the first byte is still the guard.
    gate.block(cudaStreamPerThread);
    ASSERT_EQ(form.fill(buffer.data(), 0x5E), cudaSuccess);
    settle();
    EXPECT_EQ(buffer[0], guard) << "the fill ran before the work ahead of it on the per-thread stream";
    gate.open();
    // Once the gate is open and the per-thread stream has drained, all 4096 bytes hold 0x5E.
    ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0x5E));
  }
}

// On the machines with a second GPU only (the test's definition leaves it
// out of the others' runs).
TEST(FillMatrixTwoGpus, AnotherDevicesMemoryIsFilledByThatDevice) {
  // Device 0 is current but the block lives on device 1. A one-byte fill of 3000 bytes at offset 5
  // must land exactly, with the guard bytes around it intact.
  int devices = 0;
  ASSERT_EQ(cudaGetDeviceCount(&devices), cudaSuccess);
  ASSERT_GE(devices, 2) << "a machine with two GPUs";
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  constexpr std::uint64_t size = 8192;
  DeviceBlock block(deviceAt(1), size);
  std::memset(block.pointer, guard, size);
  const FillCase fill{5, 1, 0x99, 3000};
  ASSERT_EQ(fillThroughEntryPoint(block.pointer, fill), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<std::uint8_t> expected = referenceFill(size, fill, guard);
  EXPECT_EQ(std::memcmp(block.pointer, expected.data(), size), 0);
}

TEST(FillMatrix, ReservedAddressesWithoutMemoryAreRefused) {
  AllocationRegistry& registry = *initializedContext().allocationRegistry;
  // Reserves 1 MiB of addresses with no memory behind them. A fill 100 bytes in is refused with
  // invalid value through both the runtime and the driver, and the range is released after.
  const std::uint64_t reserved = registry.reserveAddressRange(false, 1 << 20, 0);
  EXPECT_EQ(cudaMemset(reinterpret_cast<void*>(reserved + 100), 0, 64), cudaErrorInvalidValue);
  EXPECT_EQ(cuMemsetD32Async(reserved, 1, 16, nullptr), CUDA_ERROR_INVALID_VALUE);
  registry.freeAddressRange(reserved);
}

TEST(FillMatrix, ExtentsThatWrapAreRefusedBeforeMemoryIsTouched) {
  std::vector<std::uint8_t> buffer(256, guard);
  // Each call's end wraps past the address space: SIZE_MAX bytes from the buffer, 4 rows whose
  // last begins 3 × (SIZE_MAX / 2) in, 2^40 × 2^30 per slice, and SIZE_MAX / 2 words of 4 bytes.
  // After synchronizing, the buffer must still be all guard.
  EXPECT_EQ(cudaMemset(buffer.data(), 0, SIZE_MAX), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset2D(buffer.data(), SIZE_MAX / 2, 0, 16, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset3D(make_cudaPitchedPtr(buffer.data(), 1ull << 40, 16, 1ull << 30), 0, make_cudaExtent(16, 2, 2)),
            cudaErrorInvalidValue);
  EXPECT_EQ(cuMemsetD32_v2(reinterpret_cast<CUdeviceptr>(buffer.data()), 0, SIZE_MAX / 2), CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(256, guard));
}

// device.zero runs at offsets 0 to 3 with sizes from 1 to 40000 bytes. Each pass refills the whole
// block with guard and compares it to a reference fill of value 0, so the bytes on both sides must
// keep the guard.
TEST(DeviceZeroFill, UnalignedRangesKeepTheirNeighbours) {
  Device& device = deviceAt(0);
  DeviceBlock block(device, 1 << 16);
  for (std::uint64_t offset : {0u, 1u, 2u, 3u})
    for (std::uint64_t size : {1u, 3u, 6u, 4097u, 40000u}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " size " << size);
      std::memset(block.pointer, guard, block.size);
      device.zero(static_cast<std::uint8_t*>(block.pointer) + offset, size);
      const std::vector<std::uint8_t> expected = referenceFill(block.size, {offset, 1, 0, size}, guard);
      ASSERT_EQ(std::memcmp(block.pointer, expected.data(), block.size), 0);
    }
}

} // namespace
} // namespace quorvane::test
