// What the allocation and host-memory entry points hand out: null results
// for empty requests, pitches, recorded host flags, device pointers of host
// memory, and the free of host memory that copies still use.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>

#include <cuda.h>
#include <cuda_runtime.h>

#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

// Each output starts as a non-null value (the sentinel's address, 1, 7, 9), so a pass shows that
// every zero-byte request overwrote it with null or zero and returned success.
TEST(AllocationResults, EmptyRequestsSucceedWithNullAndAllocateNothing) {
  int sentinel;
  void* p = &sentinel;
  ASSERT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  p = &sentinel;
  ASSERT_EQ(cudaMallocManaged(&p, 0, cudaMemAttachGlobal), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  p = &sentinel;
  ASSERT_EQ(cudaHostAlloc(&p, 0, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  CUdeviceptr driver = 1;
  ASSERT_EQ(cuMemAlloc_v2(&driver, 0), CUDA_SUCCESS);
  EXPECT_EQ(driver, 0u);

  size_t pitch = 7;
  p = &sentinel;
  // A height of 0 with a width of 64 still yields pitch 0, not 64 rounded up, so an empty pitched
  // request reports no row length.
  ASSERT_EQ(cudaMallocPitch(&p, &pitch, 64, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pitch, 0u);

  // With depth 0 the pointer and pitch come back zeroed, but xsize and ysize still echo the
  // extent's width and height rather than the preset 9s.
  cudaPitchedPtr out{&sentinel, 9, 9, 9};
  ASSERT_EQ(cudaMalloc3D(&out, make_cudaExtent(64, 3, 0)), cudaSuccess);
  EXPECT_EQ(out.ptr, nullptr);
  EXPECT_EQ(out.pitch, 0u);
  EXPECT_EQ(out.xsize, 64u);
  EXPECT_EQ(out.ysize, 3u);

  // Each of the three free calls accepts a null or zero pointer and returns success.
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
  EXPECT_EQ(cuMemFree_v2(0), CUDA_SUCCESS);
}

// Pitch is the width rounded up to a multiple of 256: width 1 gives 256, 257 gives 512, 1000 gives
// 1024.
TEST(AllocationResults, PitchDependsOnlyOnTheWidth) {
  struct Row {
    size_t width;
    size_t pitch;
  };
  for (Row row : {Row{1, 256}, Row{256, 256}, Row{257, 512}, Row{1000, 1024}}) {
    SCOPED_TRACE(row.width);
    void* p = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&p, &pitch, row.width, 3), cudaSuccess);
    EXPECT_EQ(pitch, row.pitch);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
    // The recorded size must cover all three rows at the pitch, not at the width: for width 257
    // that is 3 * 512 = 1536 bytes.
    EXPECT_GE(pointerInfo(p).size, 3 * row.pitch);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    // The driver form gets the same pitch for element sizes 4, 8 and 16 and height 2, so neither
    // element size nor height changes it.
    for (unsigned elementSize : {4u, 8u, 16u}) {
      CUdeviceptr driver = 0;
      size_t driverPitch = 0;
      ASSERT_EQ(cuMemAllocPitch_v2(&driver, &driverPitch, row.width, 2, elementSize), CUDA_SUCCESS);
      EXPECT_EQ(driverPitch, row.pitch);
      EXPECT_EQ(cuMemFree_v2(driver), CUDA_SUCCESS);
    }
  }
}

TEST(AllocationResults, Malloc3DPitchesTheRowsOfAllSlices) {
  cudaPitchedPtr out{};
  ASSERT_EQ(cudaMalloc3D(&out, make_cudaExtent(100, 4, 5)), cudaSuccess);
  // Width 100 rounds to a 256-byte pitch, and the allocation holds 4 rows in each of 5 slices: 256
  // * 4 * 5 = 5120 bytes.
  EXPECT_EQ(out.pitch, 256u);
  EXPECT_EQ(out.xsize, 100u);
  EXPECT_EQ(out.ysize, 4u);
  EXPECT_GE(pointerInfo(out.ptr).size, 256u * 4 * 5);
  // Device memory of the simulated GPU is host memory: the last byte is
  // there to write.
  static_cast<char*>(out.ptr)[256 * 4 * 5 - 1] = 1;
  EXPECT_EQ(cudaFree(out.ptr), cudaSuccess);
}

// Every tested flag combination, 0 through 7, reads back unchanged; `read` starts at 99 so an
// unwritten result fails. Memory from cuMemAllocHost_v2 reports flags 0.
TEST(AllocationResults, HostFlagsAreThoseGivenAtAllocation) {
  for (unsigned flags : {0u, 1u, 2u, 4u, 7u}) {
    SCOPED_TRACE(flags);
    void* p = nullptr;
    ASSERT_EQ(cudaHostAlloc(&p, 100, flags), cudaSuccess);
    unsigned read = 99;
    ASSERT_EQ(cudaHostGetFlags(&read, p), cudaSuccess);
    EXPECT_EQ(read, flags);
    ASSERT_EQ(cudaFreeHost(p), cudaSuccess);
  }
  void* p = nullptr;
  ASSERT_EQ(cuMemAllocHost_v2(&p, 100), CUDA_SUCCESS);
  unsigned read = 99;
  ASSERT_EQ(cuMemHostGetFlags(&read, p), CUDA_SUCCESS);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(cuMemFreeHost(p), CUDA_SUCCESS);
}

TEST(AllocationResults, HostMemoryIsReachableAtItsOwnAddress) {
  void* host = nullptr;
  ASSERT_EQ(cudaHostAlloc(&host, 64, cudaHostAllocMapped), cudaSuccess);
  void* pinned = std::aligned_alloc(4096, 4096);
  ASSERT_EQ(cudaHostRegister(pinned, 4096, cudaHostRegisterMapped), cudaSuccess);
  int onStack = 0;
  struct Row {
    const char* name;
    void* host;
    void* device;
  };
  // Mapped and registered host memory map to their own address; a null pointer maps to null; a
  // stack address never allocated or registered also maps to null, yet the call still succeeds.
  for (Row row : {Row{"HostAlloc", host, host}, Row{"Registered", pinned, pinned}, Row{"Null", nullptr, nullptr},
                  Row{"Unknown", &onStack, nullptr}}) {
    SCOPED_TRACE(row.name);
    // Preset to a non-null address, and `driver` to 1, so the Null and Unknown rows prove a null
    // result is written.
    void* device = &onStack;
    ASSERT_EQ(cudaHostGetDevicePointer(&device, row.host, 0), cudaSuccess);
    EXPECT_EQ(device, row.device);
    CUdeviceptr driver = 1;
    ASSERT_EQ(cuMemHostGetDevicePointer_v2(&driver, row.host, 0), CUDA_SUCCESS);
    EXPECT_EQ(driver, reinterpret_cast<CUdeviceptr>(row.device));
  }
  unsigned flags = 99;
  ASSERT_EQ(cudaHostGetFlags(&flags, pinned), cudaSuccess);
  EXPECT_EQ(flags, 0u) << "registration flags are not handed on";
  // Unregistering comes before std::free, and after it the address is no longer recorded, so the
  // driver can register it again.
  EXPECT_EQ(cudaHostUnregister(pinned), cudaSuccess);
  EXPECT_FALSE(isRecorded(pinned));
  EXPECT_EQ(cuMemHostRegister_v2(pinned, 4096, 0), CUDA_SUCCESS) << "unpinned memory can be pinned again";
  EXPECT_EQ(cuMemHostUnregister(pinned), CUDA_SUCCESS);
  std::free(pinned);
  EXPECT_EQ(cudaFreeHost(host), cudaSuccess);
}

TEST(AllocationResults, ManagedMemoryIsUsableFromTheHost) {
  CUdeviceptr managed = 0;
  ASSERT_EQ(cuMemAllocManaged(&managed, 1 << 20, CU_MEM_ATTACH_HOST), CUDA_SUCCESS);
  auto* bytes = reinterpret_cast<unsigned char*>(managed);
  // One byte per 4096-byte page across 256 pages, holding its page index: i = 8192 writes 2. The
  // runtime free then takes the driver's allocation.
  for (int i = 0; i < 1 << 20; i += 4096) bytes[i] = static_cast<unsigned char>(i >> 12);
  for (int i = 0; i < 1 << 20; i += 4096) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i >> 12));
  EXPECT_EQ(cudaFree(bytes), cudaSuccess);
}


// Host function that notes whether its target is still recorded at the moment it writes, then
// writes; the flag is atomic because the stream's thread sets it and the test thread reads it.
struct LateWrite {
  unsigned char* target;
  std::atomic<bool> recordedWhenWritten{false};
  static void write(void* self) {
    auto* late = static_cast<LateWrite*>(self);
    late->recordedWhenWritten = isRecorded(late->target);
    late->target[0] = 42;
  }
};

TEST(AllocationResults, FreeHostWaitsForWorkQueuedBeforeIt) {
  // Work queued on a stream of its own stands for an asynchronous copy
  // into the memory: the free must not hand the memory back under it.
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  void* host = nullptr;
  ASSERT_EQ(cudaHostAlloc(&host, 4096, 0), cudaSuccess);
  StreamBlock block;
  LateWrite late{static_cast<unsigned char*>(host)};
  ASSERT_EQ(cudaLaunchHostFunc(stream, StreamBlock::wait, &block), cudaSuccess);
  // Queued behind the blocking host function, so the write cannot run until the block is released.
  ASSERT_EQ(cudaLaunchHostFunc(stream, LateWrite::write, &late), cudaSuccess);

  // std::launch::async puts the free on its own thread; if the free waits for the stream, the test
  // thread must stay free to release the block.
  std::future<cudaError_t> freed = std::async(std::launch::async, [host] { return cudaFreeHost(host); });
  EXPECT_EQ(freed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the free returned while queued work could still use the memory";
  // Releasing the block lets the queued work run, after which the waiting free can return.
  block.release.set_value();
  EXPECT_EQ(freed.get(), cudaSuccess);
  EXPECT_TRUE(late.recordedWhenWritten) << "the memory was freed before the queued work ran";
  EXPECT_FALSE(isRecorded(host));
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

} // namespace
} // namespace quorvane::test
