// The internal context of each device, which lends the helper streams: built
// once, small, and out of reach of every reset and destroy an application
// makes, so a stream's helper stream lives as long as the stream.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/primary_context.h"
#include "engine/stream.h"
#include "foundation/api_error.h"

namespace {

using quorvane::CUDAContext;

quorvane::LibraryContext& library() { return *quorvane::LibraryContext::get(true); }

TEST(InternalContext, BuiltOnceForThreadsThatAskAtOnce) {
  constexpr int threadCount = 8;
  std::atomic<int> ready{0};
  CUDAContext* seen[threadCount] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threadCount) std::this_thread::yield();
      seen[t] = library().getInternalContext(1);
    });
  for (std::thread& thread : threads) thread.join();
  for (CUDAContext* context : seen) EXPECT_EQ(context, seen[0]);
  EXPECT_EQ(library().getInternalContext(1), seen[0]);
  EXPECT_NE(library().getInternalContext(0), seen[0]);
}

TEST(InternalContext, ActiveSmallAndNeverThePrimaryContext) {
  CUDAContext& internal = *library().getInternalContext(1);
  EXPECT_TRUE(internal.isActive());
  EXPECT_EQ(internal.device, library().devices[1].get());
  EXPECT_FALSE(quorvane::isPrimaryContext(internal));
  EXPECT_NE(&internal, library().getPrimaryContext(1));
  // Flags 1: the small arena and printf ring.
  EXPECT_EQ(internal.arena.size, 16u + 32u);
  EXPECT_EQ(internal.printfBufferSize, 136u);
  EXPECT_FALSE(internal.derived.has_value());
}

TEST(InternalContext, OrdinalOutOfRange) {
  for (int ordinal : {-1, 2}) {
    try {
      library().getInternalContext(ordinal);
      ADD_FAILURE() << "ordinal " << ordinal << " was taken";
    } catch (const quorvane::ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorInvalidDevice);
      const std::string expected = "Device ID " + std::to_string(ordinal) + " is out of range (2 devices)";
      EXPECT_EQ(error.what(), expected);
    }
  }
}

// A stream of a context made on device 0 takes a helper stream on a device;
// then the application tears down what it can: the asking context, or the
// helper device's primary context. The helper stays in that device's
// internal context, and once the asking stream is gone it is lent again.
TEST(InternalContext, HelperStreamsOutliveTheTeardownsOfOtherContexts) {
  enum class Teardown { destroyAskingContext, resetPrimaryContext, deviceReset };
  const struct {
    const char* name;
    int helperDevice;
    Teardown teardown;
  } rows[] = {
      {"another device's helper, the asking context destroyed", 1, Teardown::destroyAskingContext},
      {"another device's helper, that device's primary context reset", 1, Teardown::resetPrimaryContext},
      {"another device's helper, that device reset", 1, Teardown::deviceReset},
      {"the asking device's helper, the asking context destroyed", 0, Teardown::destroyAskingContext},
      {"the asking device's helper, that device's primary context reset", 0, Teardown::resetPrimaryContext},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // On a thread of its own, so that the contexts it makes current end
    // with it.
    std::thread([&] {
      CUcontext asking = nullptr;
      ASSERT_EQ(cuCtxCreate(&asking, 0, 0), CUDA_SUCCESS);
      cudaStream_t handle = nullptr;
      ASSERT_EQ(cudaStreamCreateWithFlags(&handle, cudaStreamNonBlocking), cudaSuccess);
      quorvane::Stream* helper = reinterpret_cast<quorvane::Stream*>(handle)->getHelperStream(row.helperDevice);
      CUDAContext& internal = *library().getInternalContext(row.helperDevice);
      EXPECT_TRUE(internal.streams.contains(helper));
      EXPECT_FALSE(reinterpret_cast<CUDAContext*>(asking)->streams.contains(helper));

      switch (row.teardown) {
      case Teardown::destroyAskingContext: ASSERT_EQ(cuCtxDestroy(asking), CUDA_SUCCESS); break;
      case Teardown::resetPrimaryContext: {
        CUcontext primary = nullptr;
        ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary, row.helperDevice), CUDA_SUCCESS);
        ASSERT_EQ(cuDevicePrimaryCtxReset(row.helperDevice), CUDA_SUCCESS);
        break;
      }
      case Teardown::deviceReset:
        ASSERT_EQ(cudaSetDevice(row.helperDevice), cudaSuccess);
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        break;
      }
      EXPECT_TRUE(internal.streams.contains(helper));
      if (row.teardown != Teardown::destroyAskingContext) {
        ASSERT_EQ(cuCtxPushCurrent(asking), CUDA_SUCCESS);
        EXPECT_EQ(reinterpret_cast<quorvane::Stream*>(handle)->getHelperStream(row.helperDevice), helper);
        ASSERT_EQ(cudaStreamDestroy(handle), cudaSuccess);
        ASSERT_EQ(cuCtxDestroy(asking), CUDA_SUCCESS);
      }
      // Its owner gone and its work done, the helper is lent again.
      EXPECT_EQ(internal.acquireHelperStream(std::make_shared<char>()), helper);
    }).join();
  }
}

} // namespace
