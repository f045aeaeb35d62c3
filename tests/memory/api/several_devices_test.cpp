// Memory of one device seen from another: device pointers of peer memory,
// the owner's ordinal, cudaFreeHost waiting for every context's work, and
// stream-ordered allocation from the pool of the stream's device.
#include <chrono>
#include <future>

#include <cuda.h>
#include <cuda_runtime.h>

#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

// Leaves the given device current after returning. Callers reset it as they need.
void* allocateOn(int device, size_t size) {
  void* p = nullptr;
  EXPECT_EQ(cudaSetDevice(device), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&p, size), cudaSuccess);
  return p;
}

// The output starts non-null, so a null result must have been written by the call. The call
// succeeds and writes null when the current device cannot reach the memory.
void* devicePointerOf(void* memory) {
  int sentinel;
  void* device = &sentinel;
  EXPECT_EQ(cudaHostGetDevicePointer(&device, memory, 0), cudaSuccess);
  return device;
}

TEST(SeveralDevices, PeerMemoryIsReachableOnlyWithPeerAccess) {
  const PeerDevices devices;
  // A negative unlinked device means there is no third device, and the test cannot run.
  ASSERT_GE(devices.unlinked, 0) << "the topology needs a linked pair and a third device";
  void* onPeer = allocateOn(devices.peer, 256);
  void* onUnlinked = allocateOn(devices.unlinked, 256);
  ASSERT_EQ(cudaSetDevice(devices.first), cudaSuccess);

  cudaPointerAttributes attributes{};
  // Ownership is reported even without peer access: the ordinal is the peer, not the current
  // device.
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, onPeer), cudaSuccess);
  EXPECT_EQ(attributes.device, devices.peer);
  EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);

  EXPECT_EQ(devicePointerOf(onPeer), nullptr) << "peer access is not enabled yet";
  EXPECT_EQ(devicePointerOf(onUnlinked), nullptr);
  ASSERT_EQ(cudaDeviceEnablePeerAccess(devices.peer, 0), cudaSuccess);
  // With access enabled, the device pointer of peer memory is the same address. The unlinked
  // device stays unreachable.
  EXPECT_EQ(devicePointerOf(onPeer), onPeer);
  EXPECT_EQ(devicePointerOf(onUnlinked), nullptr);
  ASSERT_EQ(cudaDeviceDisablePeerAccess(devices.peer), cudaSuccess);
  // Disabling access makes the address unreachable again.
  EXPECT_EQ(devicePointerOf(onPeer), nullptr);

  EXPECT_EQ(cudaFree(onPeer), cudaSuccess) << "any context frees any device's memory";
  EXPECT_EQ(cudaFree(onUnlinked), cudaSuccess);
}


TEST(SeveralDevices, FreeHostWaitsForWorkInOtherContexts) {
  const PeerDevices devices;
  void* host = nullptr;
  ASSERT_EQ(cudaHostAlloc(&host, 64, cudaHostAllocPortable), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(devices.peer), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  StreamBlock block;
  // The host function blocks the stream of the peer device until block.release is fulfilled at
  // 545.
  ASSERT_EQ(cudaLaunchHostFunc(stream, StreamBlock::wait, &block), cudaSuccess);

  // Freed from a thread whose current device is another one.
  std::future<cudaError_t> freed = std::async(std::launch::async, [&] {
    // Switches the worker thread to the first device, so the free comes from a different context
    // than the blocked stream.
    cudaSetDevice(devices.first);
    return cudaFreeHost(host);
  });
  // Still pending after 200 ms: cudaFreeHost is waiting for the blocked stream of the other
  // device.
  EXPECT_EQ(freed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // While the free waits, the block stays recorded.
  EXPECT_TRUE(isRecorded(host));
  block.release.set_value();
  EXPECT_EQ(freed.get(), cudaSuccess);
  // Once the stream drains, the free completes and the record is gone.
  EXPECT_FALSE(isRecorded(host));
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The stream, not the current device, chooses the pool: a stream of each
// device allocates from that device's current pool while another device is
// current.
TEST(SeveralDevices, StreamAllocationUsesThePoolOfTheStreamsDevice) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  ASSERT_GE(count, 2);
  for (int device = 0; device < count; ++device) {
    SCOPED_TRACE(device);
    ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    // Makes the next device current. With 2 devices, a stream of device 1 allocates while device 0
    // is current.
    ASSERT_EQ(cudaSetDevice((device + 1) % count), cudaSuccess);
    void* p = nullptr;
    ASSERT_EQ(cudaMallocAsync(&p, 256, stream), cudaSuccess);
    cudaMemPool_t expected = nullptr, pool = nullptr;
    ASSERT_EQ(cudaDeviceGetMemPool(&expected, device), cudaSuccess);
    // The pool handle stored for the allocation must be the pool of the stream's device.
    ASSERT_EQ(cuPointerGetAttribute(&pool, CU_POINTER_ATTRIBUTE_MEMPOOL_HANDLE, reinterpret_cast<CUdeviceptr>(p)),
              CUDA_SUCCESS);
    EXPECT_EQ(pool, expected);
    cudaPointerAttributes attributes{};
    ASSERT_EQ(cudaPointerGetAttributes(&attributes, p), cudaSuccess);
    EXPECT_EQ(attributes.device, device);
    EXPECT_EQ(cudaFreeAsync(p, stream), cudaSuccess);
    // Synchronizes so the asynchronous free has run before the stream is destroyed.
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
  // Restores device 0, since the loop leaves another device current.
  cudaSetDevice(0);
}

} // namespace
} // namespace quorvane::test
