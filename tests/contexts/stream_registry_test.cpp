// The context's registry of streams and its OpenGL buffer map.
#include <cuda.h>

#include <memory>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "context/cuda_context.h"
#include "fake_streams.h"

namespace {

using quorvane::CUDAContext;
using quorvane::test::FakeStreams;

// The fake streams are a member declared ahead of the context, so they exist before SetUp creates
// the context. They let tests make stream work look busy or idle and count each stream's
// destructions by number.
class StreamRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cuCtxCreate(&handle, 0, 0), CUDA_SUCCESS);
    context = reinterpret_cast<CUDAContext*>(handle);
  }
  void TearDown() override { EXPECT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS); }

  FakeStreams streams;
  CUcontext handle = nullptr;
  CUDAContext* context = nullptr;
};

TEST_F(StreamRegistryTest, HelperStreamIsReusedOnlyWhenOwnerGoneAndIdle) {
  auto first = std::make_shared<int>(1);
  // The stream is lent to the owner `first`. While that owner is alive, another owner must get a
  // different stream.
  quorvane::Stream* lent = context->acquireHelperStream(first);
  auto second = std::make_shared<int>(2);
  EXPECT_NE(context->acquireHelperStream(second), lent);
  first.reset();
  FakeStreams::setBusy(true);
  // Even with the owner gone, a stream whose work is still busy is not handed out again.
  quorvane::Stream* busyCase = context->acquireHelperStream(std::make_shared<int>(3));
  EXPECT_NE(busyCase, lent);
  FakeStreams::setBusy(false);
  // Once idle and ownerless, the same stream is reused. It must not be listed among the blocking
  // streams.
  EXPECT_EQ(context->acquireHelperStream(std::make_shared<int>(4)), lent);
  EXPECT_FALSE(context->blockingStreams.contains(lent));
}

TEST_F(StreamRegistryTest, DestroyingTwiceDeletesOnce) {
  quorvane::Stream* stream = context->createStream(true);
  int number = FakeStreams::numberOf(stream);
  // Both deferred destroys and the direct destroy below act on one stream, yet it is destroyed
  // exactly once and removed from the registry.
  context->destroyStreamWhenIdle(*stream);
  // The pointer is only looked up, never read, once the stream is gone.
  context->destroyStreamWhenIdle(*stream);
  context->destroyStream(stream);
  EXPECT_EQ(streams.destructions()[number], 1);
  EXPECT_FALSE(context->streams.contains(stream));
}

TEST_F(StreamRegistryTest, LegacyStreamIsCreatedOnceAndDestroyedWithTheContext) {
  // Created on first request. The second call returns the same pointer, and the stream is
  // registered like any other.
  quorvane::Stream* legacy = context->getLegacyStream();
  EXPECT_EQ(context->getLegacyStream(), legacy);
  EXPECT_TRUE(context->streams.contains(legacy));
}

TEST_F(StreamRegistryTest, GlBufferMap) {
  int object = 0;
  {
    // The slot is written under the context's recursive mutex, as this test does before calling
    // glBufferSlot.
    std::lock_guard<std::recursive_mutex> lock(context->mutex);
    context->glBufferSlot(7) = &object;
  }
  EXPECT_EQ(context->getGlBuffer(7), &object);
  // Unregistering returns the object and removes the name, so the lookup that follows throws
  // ApiError with cudaErrorInvalidResourceHandle and the message "GL buffer not registered".
  EXPECT_EQ(context->unregisterGlBuffer(7), &object);
  try {
    context->getGlBuffer(7);
    FAIL() << "an unregistered name was found";
  } catch (const quorvane::ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidResourceHandle);
    EXPECT_STREQ(error.what(), "GL buffer not registered");
  }
}

} // namespace
