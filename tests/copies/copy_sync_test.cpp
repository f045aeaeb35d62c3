// A synchronous copy between device buffers returns once it is queued,
// unless an allocation asks for synchronous memory operations.
#include <atomic>
#include <chrono>
#include <thread>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "copy_test_memory.h"
#include "memory/allocation.h"
#include "memory/allocation_registry.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

void waitUntilOpen(void* flag) {
  auto& open = *static_cast<std::atomic<bool>*>(flag);
  while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(CopySync, SynchronousDeviceCopyWaitsOnlyWithSyncMemops) {
  TestMemory memory;
  void* a = memory.allocate(MemoryKind::device, 4096);
  void* b = memory.allocate(MemoryKind::device, 4096);
  auto& registry = *quorvane::LibraryContext::get(false)->allocationRegistry;
  for (bool syncMemops : {false, true}) {
    registry.getPointerInfo(reinterpret_cast<std::uint64_t>(b)).extras->syncMemops = syncMemops;
    std::atomic<bool> open{false};
    // Holds the legacy stream, and with it the copy, until opened.
    ASSERT_EQ(cudaLaunchHostFunc(nullptr, waitUntilOpen, &open), cudaSuccess);
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      open = true;
    });
    ASSERT_EQ(cudaMemcpy(b, a, 4096, cudaMemcpyDeviceToDevice), cudaSuccess);
    const bool returnedAfterOpening = open.load();
    opener.join();
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(returnedAfterOpening, syncMemops) << (syncMemops ? "with" : "without") << " sync-memops";
  }
}

} // namespace
