// The copy entry points refuse bad arguments with their code and text before
// anything reaches a stream or memory.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include "copy_test_memory.h"
#include "memory/allocation_registry.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

// Size of both the device and the host buffer. The row "past the end of the destination" starts at
// device + 16 and copies all 4096 bytes, so it ends 16 bytes beyond the allocation.
constexpr std::size_t bufferBytes = 4096;

/// Buffers the rows name, made once; `freed` was released right away.
struct Buffers {
  // Owns the allocations. Because `Buffers` lives in a function-local static, they stay valid for
  // every row of every test in the program.
  TestMemory memory;
  std::uint8_t* device = nullptr;
  std::uint8_t* freed = nullptr;
  /// Address space reserved with nothing mapped in it.
  std::uint8_t* reserved = nullptr;
  std::uint8_t host[bufferBytes] = {};
  // `freed` is allocated at 2 MiB and released straight away, so it holds an address that was
  // memory and no longer is. `reserved` comes from the library's allocation registry, asked for a
  // 2 MiB range.
  Buffers() {
    device = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bufferBytes));
    freed = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, 2 * 1024 * 1024));
    memory.release(freed);
    auto& registry = *quorvane::LibraryContext::get(false)->allocationRegistry;
    reserved = reinterpret_cast<std::uint8_t*>(registry.reserveAddressRange(false, 2 * 1024 * 1024, 0));
  }

};

// Built on the first call and shared by every later caller, so the rows reuse one set of
// allocations instead of making their own.
Buffers& buffers() {
  static Buffers made;
  return made;
}

// Both sides get a pitch of 256 bytes, an xsize of 256 and a ysize of 4 rows; `extent` is width
// bytes by height rows by depth slices. The bounds rows push one position past these. For example,
// srcPos.x 250 plus width 16 gives 266, which is more than 256.
cudaMemcpy3DParms pitched(void* dst, void* src, std::size_t width, std::size_t height, std::size_t depth) {
  cudaMemcpy3DParms p{};
  p.dstPtr = {dst, 256, 256, 4};
  p.srcPtr = {src, 256, 256, 4};
  p.extent = {width, height, depth};
  return p;
}

/// 64 bytes in two rows from the device buffer to the host buffer.
CUDA_MEMCPY2D rows2D() {
  // Each row copies 32 bytes with a pitch of 64, so the source spans 64 + 32 = 96 bytes, well
  // inside the 4096-byte device buffer.
  CUDA_MEMCPY2D record{};
  record.srcMemoryType = CU_MEMORYTYPE_DEVICE;
  record.srcDevice = reinterpret_cast<CUdeviceptr>(buffers().device);
  record.srcPitch = 64;
  record.dstMemoryType = CU_MEMORYTYPE_HOST;
  record.dstHost = buffers().host;
  record.dstPitch = 64;
  record.WidthInBytes = 32;
  record.Height = 2;
  return record;
}

/// The same rows as one slice of a three-dimensional copy.
CUDA_MEMCPY3D box3D() {
  // The source and destination heights are 2 rows, matching `Height`, so the single slice holds
  // exactly the two rows.
  CUDA_MEMCPY3D record{};
  record.srcMemoryType = CU_MEMORYTYPE_DEVICE;
  record.srcDevice = reinterpret_cast<CUdeviceptr>(buffers().device);
  record.srcPitch = 64;
  record.srcHeight = 2;
  record.dstMemoryType = CU_MEMORYTYPE_HOST;
  record.dstHost = buffers().host;
  record.dstPitch = 64;
  record.dstHeight = 2;
  record.WidthInBytes = 32;
  record.Height = 2;
  record.Depth = 1;
  return record;
}

// `call` returns an int so that runtime and driver codes share one column. 0 is success and 1 is
// invalid value in both enums, and 801 is "not supported" in both.
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  /// Logged text (empty: not checked).
  const char* message;
};

const ErrorCase errorCases[] = {
    {"zero count with null pointers succeeds", [] { return int(cudaMemcpy(nullptr, nullptr, 0, cudaMemcpyDefault)); },
     0, ""},
    {"null destination", [] { return int(cudaMemcpy(nullptr, buffers().host, 4, cudaMemcpyDefault)); }, 1,
     "`dst` is null"},
    {"null source", [] { return int(cudaMemcpy(buffers().device, nullptr, 4, cudaMemcpyDefault)); }, 1,
     "`src` is null"},
    {"count above 2^48",
     [] { return int(cudaMemcpy(buffers().device, buffers().host, (1ull << 48) + 1, cudaMemcpyDefault)); }, 1,
     "memcpy size exceeds 2^48 bytes. Underflow?"},
    {"count of 2^48 passes the size check but not the allocation's end",
     [] { return int(cudaMemcpy(buffers().device, buffers().device + 8, 1ull << 48, cudaMemcpyDefault)); }, 1,
     "runs past the end of its allocation"},
    {"past the end of the destination",
     [] { return int(cudaMemcpy(buffers().device + 16, buffers().host, bufferBytes, cudaMemcpyDefault)); }, 1,
     "The copy destination runs past the end of its allocation"},
    {"freed device pointer", [] { return int(cudaMemcpy(buffers().host, buffers().freed, 64, cudaMemcpyDefault)); },
     1, "is not allocated memory"},
    {"reserved address without memory",
     [] { return int(cudaMemcpy(buffers().reserved, buffers().host, 64, cudaMemcpyDefault)); }, 1,
     "is not allocated memory"},
    {"overlapping device ranges",
     [] { return int(cudaMemcpy(buffers().device + 8, buffers().device, 64, cudaMemcpyDefault)); }, 1,
     "The copy's source and destination overlap"},
    {"adjacent device ranges are fine",
     [] {
       // The ranges [0, 64) and [64, 128) touch but do not overlap. The synchronize makes a
       // failure that shows up only when the copy runs count as well.
       int result = int(cudaMemcpy(buffers().device + 64, buffers().device, 64, cudaMemcpyDefault));
       return result ? result : int(cudaDeviceSynchronize());
     },
     0, ""},
    {"2D with height 0 and null destination succeeds",
     [] { return int(cudaMemcpy2D(nullptr, 16, buffers().host, 16, 16, 0, cudaMemcpyDefault)); }, 0, ""},
    {"2D destination pitch below width",
     [] { return int(cudaMemcpy2D(buffers().device, 100, buffers().host, 128, 101, 2, cudaMemcpyDefault)); }, 1,
     "dpitch < width"},
    {"2D source pitch below width",
     [] { return int(cudaMemcpy2D(buffers().device, 128, buffers().host, 100, 101, 2, cudaMemcpyDefault)); }, 1,
     "spitch < width"},
    {"2D whose rows wrap the address space",
     [] {
       // With a destination pitch of SIZE_MAX / 2, the start of the fourth row lies 3 × SIZE_MAX /
       // 2 bytes in, which cannot be addressed.
       return int(cudaMemcpy2D(buffers().device, SIZE_MAX / 2, buffers().host, 16, 16, 4, cudaMemcpyDefault));
     },
     1, "Copy extent or pitch overflows the address space"},
    {"3D null parameters", [] { return int(cudaMemcpy3D(nullptr)); }, 1, "`p` is null"},
    {"3D destination both array and pointer",
     [] {
       cudaMemcpy3DParms p = pitched(buffers().device, buffers().host, 16, 1, 1);
       // Sets an array on a destination that already has a pointer.
       p.dstArray = reinterpret_cast<cudaArray_t>(buffers().host);
       return int(cudaMemcpy3D(&p));
     },
     1, "Destination is both array and pointer."},
    {"3D without source", [] {
       cudaMemcpy3DParms p = pitched(buffers().device, nullptr, 16, 1, 1);
       return int(cudaMemcpy3D(&p));
     },
     1, "Source is nullptr."},
    {"3D depth 0 succeeds without looking at pointers",
     [] {
       // Both pointers are null, yet the expected result is success because the depth is zero.
       cudaMemcpy3DParms p = pitched(nullptr, nullptr, 16, 1, 0);
       return int(cudaMemcpy3D(&p));
     },
     0, ""},
    {"3D destination pitch below its xsize",
     [] {
       cudaMemcpy3DParms p = pitched(buffers().device, buffers().host, 16, 1, 1);
       // A pitch of 8 is below the xsize of 256 that `pitched` sets.
       p.dstPtr.pitch = 8;
       return int(cudaMemcpy3D(&p));
     },
     1, "p->dstPtr.pitch < p->dstPtr.xsize"},
    {"3D out of bounds in X",
     [] {
       cudaMemcpy3DParms p = pitched(buffers().device, buffers().host, 16, 1, 1);
       p.srcPos.x = 250;
       return int(cudaMemcpy3D(&p));
     },
     1, "out of bounds copy in pitched X axis"},
    {"3D position that wraps in X",
     [] {
       cudaMemcpy3DParms p = pitched(buffers().device, buffers().host, 16, 1, 1);
       // SIZE_MAX - 4 plus the 16-byte width wraps past zero.
       p.srcPos.x = SIZE_MAX - 4;
       return int(cudaMemcpy3D(&p));
     },
     1, "Copy extent or pitch overflows the address space"},
    {"3D out of bounds in Y with two slices",
     [] {
       // Four rows starting at row 1 end at row 5, beyond the ysize of 4.
       cudaMemcpy3DParms p = pitched(buffers().device, buffers().host, 16, 4, 2);
       p.dstPos.y = 1;
       return int(cudaMemcpy3D(&p));
     },
     1, "out of bounds copy in pitched Y axis"},
    {"3D slice position that wraps",
     [] {
       cudaMemcpy3DParms p = pitched(buffers().device, buffers().host, 16, 1, 1);
       // The slice offset z × pitch × ysize is SIZE_MAX / 512 × 256 × 4, about twice SIZE_MAX.
       p.dstPos.z = SIZE_MAX / 512;
       return int(cudaMemcpy3D(&p));
     },
     1, "Copy extent or pitch overflows the address space"},
    {"symbol never registered",
     [] {
       // The address of a local static that no module ever registered as a symbol. Only the code
       // is checked, not the text.
       static int variable = 0;
       return int(cudaMemcpyToSymbol(&variable, buffers().host, 4, 0, cudaMemcpyHostToDevice));
     },
     1, ""},
    {"driver 2D without record", [] { return int(cuMemcpy2D_v2(nullptr)); }, 1, "`pCopy` is null"},
    {"driver 2D between arrays",
     [] {
       CUDA_MEMCPY2D record{};
       record.srcMemoryType = CU_MEMORYTYPE_ARRAY;
       record.dstMemoryType = CU_MEMORYTYPE_ARRAY;
       return int(cuMemcpy2D_v2(&record));
     },
     801, "Array to array copy not yet implemented"},
    {"driver 2D from an unknown memory type",
     [] {
       CUDA_MEMCPY2D record = rows2D();
       // 9 is none of the CUmemorytype values, which run from host = 1 to unified = 4.
       record.srcMemoryType = static_cast<CUmemorytype>(9);
       return int(cuMemcpy2D_v2(&record));
     },
     1, "Memory type 9 is not one of host, device, array and unified"},
    {"driver 2D async to memory type 0",
     [] {
       CUDA_MEMCPY2D record = rows2D();
       record.dstMemoryType = static_cast<CUmemorytype>(0);
       // A null stream is used here. If the call is accepted, the synchronize reports whatever
       // error the copy met on the device.
       int result = int(cuMemcpy2DAsync_v2(&record, nullptr));
       return result ? result : int(cudaDeviceSynchronize());
     },
     1, "Memory type 0 is not one of host, device, array and unified"},
    {"driver 3D from an unknown memory type",
     [] {
       CUDA_MEMCPY3D record = box3D();
       record.srcMemoryType = static_cast<CUmemorytype>(5);
       return int(cuMemcpy3D_v2(&record));
     },
     1, "Memory type 5 is not one of host, device, array and unified"},
    {"driver 3D with unified memory on both sides",
     [] {
       CUDA_MEMCPY3D record = box3D();
       // For unified memory the device fields are used. dstDevice sits 1024 bytes in, clear of the
       // 96 source bytes, so the ranges do not overlap.
       record.srcMemoryType = record.dstMemoryType = CU_MEMORYTYPE_UNIFIED;
       record.dstDevice = reinterpret_cast<CUdeviceptr>(buffers().device + 1024);
       int result = int(cuMemcpy3D_v2(&record));
       return result ? result : int(cudaDeviceSynchronize());
     },
     0, ""},
    {"driver 3D without record", [] { return int(cuMemcpy3D_v2(nullptr)); }, 1, "`pCopy` is null"},
    {"driver 3D peer without record", [] { return int(cuMemcpy3DPeer(nullptr)); }, 1, "`pCopy` is null"},
    {"driver 3D peer async without record", [] { return int(cuMemcpy3DPeerAsync(nullptr, nullptr)); }, 1,
     "`pCopy` is null"},
    {"peer copy with null contexts",
     [] {
       // Copies 128 bytes from the start of the device buffer to offset 256 within the same
       // buffer, with both contexts null. The expected code is success.
       int result = int(cuMemcpyPeer(reinterpret_cast<CUdeviceptr>(buffers().device + 256), nullptr,
                                     reinterpret_cast<CUdeviceptr>(buffers().device), nullptr, 128));
       return result ? result : int(cudaDeviceSynchronize());
     },
     0, ""},
};

class CopyErrors : public testing::TestWithParam<ErrorCase> {};

// Each row runs its call and compares the code, then searches only the log written since the call
// began for the expected text.
TEST_P(CopyErrors, CodeAndText) {
  const ErrorCase& c = GetParam();
  // Makes the shared buffers before the log position is taken, so any text logged while allocating
  // falls outside the checked window.
  buffers();
  const std::uint32_t position = quorvane::test::logPosition();
  EXPECT_EQ(c.call(), c.code);
  // An empty message means the row checks only the code.
  if (*c.message) {
    EXPECT_THAT(quorvane::test::loggedSince(position), testing::HasSubstr(c.message));
  }
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'. For example, "count above 2^48" becomes "count_above_2_48".
INSTANTIATE_TEST_SUITE_P(Rows, CopyErrors, testing::ValuesIn(errorCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// Clears the runtime's last error, makes a driver call fail, and checks that the runtime's last
// error is still success.
TEST(CopyErrorsState, DriverFailureLeavesTheRuntimeLastErrorAlone) {
  cudaGetLastError();
  EXPECT_EQ(cuMemcpyHtoD_v2(reinterpret_cast<CUdeviceptr>(buffers().device), nullptr, 4), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  const std::uint32_t position = quorvane::test::logPosition();
  // A destination of 0 is rejected, and the logged text names cudaMemcpyPeer.
  EXPECT_EQ(cuMemcpyPeer(0, nullptr, reinterpret_cast<CUdeviceptr>(buffers().device), nullptr, 4),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_THAT(quorvane::test::loggedSince(position), testing::HasSubstr("cudaMemcpyPeer"));
}

// A graph that allocates with cudaMallocAsync but never frees leaves the allocation live after
// launch. Copies treat it as ordinary memory until cudaFreeAsync, and reject it afterwards.
TEST(CopyEndpoints, LiveGraphAllocationsAreMemoryOutsideTheirGraph) {
  constexpr std::size_t bytes = 1 << 20;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
  std::uint8_t* allocated = nullptr;
  ASSERT_EQ(cudaMallocAsync(reinterpret_cast<void**>(&allocated), bytes, stream), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);

  // Unfreed by its graph, the allocation is the application's until freed.
  std::uint8_t* host = buffers().host;
  std::memset(host, 0, 64);
  // Fills the whole megabyte, then reads back its last 64 bytes. A 0x5A at both ends shows the
  // copy reached the end of the allocation.
  EXPECT_EQ(cudaMemsetAsync(allocated, 0x5A, bytes, stream), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(host, allocated + bytes - 64, 64, cudaMemcpyDefault, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(host[0], 0x5A);
  EXPECT_EQ(host[63], 0x5A);
  // Starting 32 bytes before the end, a 64-byte copy runs 32 bytes past it.
  EXPECT_EQ(cudaMemcpy(host, allocated + bytes - 32, 64, cudaMemcpyDefault), cudaErrorInvalidValue);

  ASSERT_EQ(cudaFreeAsync(allocated, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  // The log position is taken after the free, so the text checked at the end comes from the two
  // rejected calls that follow.
  const std::uint32_t position = quorvane::test::logPosition();
  EXPECT_EQ(cudaMemcpy(host, allocated, 64, cudaMemcpyDefault), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset(allocated, 0, 64), cudaErrorInvalidValue);
  EXPECT_THAT(quorvane::test::loggedSince(position), testing::HasSubstr("is not allocated memory"));
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

} // namespace
