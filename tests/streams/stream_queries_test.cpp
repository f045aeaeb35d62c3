// What a stream answers about itself: flags, priority, device, context,
// attributes, user data.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <veldo/stream.h>

#include <gtest/gtest.h>

namespace {

// Pairs the flags a stream is created with and the value that both the runtime and driver getters
// must report for it.
struct FlagsCase {
  const char* name;
  unsigned createFlags;
  unsigned reported;
};

// A stream made with cudaStreamDefault must report 0; one made with cudaStreamNonBlocking must
// report 1.
const FlagsCase flagsCases[] = {{"Blocking", cudaStreamDefault, 0}, {"NonBlocking", cudaStreamNonBlocking, 1}};

class StreamFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(StreamFlags, ReportsTheFlagsItWasCreatedWith) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, GetParam().createFlags), cudaSuccess);
  // 99 matches neither expected value, so a getter that writes nothing fails the check.
  unsigned flags = 99;
  ASSERT_EQ(cudaStreamGetFlags(stream, &flags), cudaSuccess);
  EXPECT_EQ(flags, GetParam().reported);
  // The same handle, cast to CUstream, is queried through the driver API and must agree with the
  // runtime.
  ASSERT_EQ(cuStreamGetFlags(reinterpret_cast<CUstream>(stream), &flags), CUDA_SUCCESS);
  EXPECT_EQ(flags, GetParam().reported);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The name generator appends the case name, giving tests such as
// Streams/StreamFlags.ReportsTheFlagsItWasCreatedWith/NonBlocking.
INSTANTIATE_TEST_SUITE_P(Streams, StreamFlags, ::testing::ValuesIn(flagsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamQueries, PriorityIsIgnoredAndReportedAsZero) {
  CUstream stream = nullptr;
  // Priority -1 is requested, yet the test expects 0 to be read back.
  ASSERT_EQ(cuStreamCreateWithPriority(&stream, CU_STREAM_NON_BLOCKING, -1), CUDA_SUCCESS);
  // Preset to 7 so that a getter that leaves the value alone fails.
  int priority = 7;
  ASSERT_EQ(cuStreamGetPriority(stream, &priority), CUDA_SUCCESS);
  EXPECT_EQ(priority, 0);
  EXPECT_EQ(cuStreamDestroy(stream), CUDA_SUCCESS);
}

TEST(StreamQueries, DeviceAndContextOfTheDefaultStream) {
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  int device = -1;
  // A null handle names the default stream, whose device must be 0 after cudaSetDevice(0).
  ASSERT_EQ(cudaStreamGetDevice(nullptr, &device), cudaSuccess);
  EXPECT_EQ(device, 0);
  CUcontext context = nullptr, current = nullptr;
  // Preset to a non-null value so the check sees the call write null into it.
  CUgreenCtx green = reinterpret_cast<CUgreenCtx>(1);
  ASSERT_EQ(cuStreamGetCtx_v2(nullptr, &context, &green), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
  EXPECT_EQ(context, current);
  EXPECT_EQ(green, nullptr);
  CUcontext plain = nullptr;
  // The form without the green-context output must return the same context as the _v2 form.
  ASSERT_EQ(cuStreamGetCtx(nullptr, &plain), CUDA_SUCCESS);
  EXPECT_EQ(plain, context);
}

TEST(StreamQueries, AttributesAreKeptGotAndCopied) {
  cudaStream_t source = nullptr, target = nullptr;
  ASSERT_EQ(cudaStreamCreate(&source), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&target), cudaSuccess);
  // The value is a union, so each field is written just before its own set call, which reads it
  // then.
  cudaLaunchAttributeValue value{};
  value.priority = 5;
  ASSERT_EQ(cudaStreamSetAttribute(source, cudaLaunchAttributePriority, &value), cudaSuccess);
  value.syncPolicy = cudaSyncPolicySpin;
  ASSERT_EQ(cudaStreamSetAttribute(source, cudaLaunchAttributeSynchronizationPolicy, &value), cudaSuccess);
  cudaLaunchAttributeValue read{};
  // 77 is the sentinel: a get of attribute 0 must succeed and leave the value untouched.
  read.priority = 77;
  ASSERT_EQ(cudaStreamGetAttribute(source, cudaLaunchAttributeID(0), &read), cudaSuccess);
  EXPECT_EQ(read.priority, 77) << "attribute 0 leaves the value alone";
  // The destination comes first: target receives source's attributes.
  ASSERT_EQ(cudaStreamCopyAttributes(target, source), cudaSuccess);
  // Both copied attributes are read back from target, one field at a time, through the same union.
  ASSERT_EQ(cudaStreamGetAttribute(target, cudaLaunchAttributePriority, &read), cudaSuccess);
  EXPECT_EQ(read.priority, 5);
  ASSERT_EQ(cudaStreamGetAttribute(target, cudaLaunchAttributeSynchronizationPolicy, &read), cudaSuccess);
  EXPECT_EQ(read.syncPolicy, cudaSyncPolicySpin);
  for (cudaStream_t stream : {source, target}) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(ApplicationStreamFunctions, DefaultHandlesAndLegacyStatus) {
  // desugarStream must map nullptr and handle 1 to the same stream and handle 2 to a different
  // one. isLegacyDefault must be true for nullptr and false for 2.
  CUstream_st* legacy = veldo::desugarStream(nullptr);
  EXPECT_EQ(veldo::desugarStream(reinterpret_cast<CUstream_st*>(1)), legacy);
  EXPECT_TRUE(veldo::isLegacyDefault(nullptr));
  EXPECT_FALSE(veldo::isLegacyDefault(reinterpret_cast<CUstream_st*>(2)));
  EXPECT_NE(veldo::desugarStream(reinterpret_cast<CUstream_st*>(2)), legacy);
  // The null handle's device must be 0.
  EXPECT_EQ(veldo::getStreamDevice(nullptr), 0);
}

TEST(ApplicationStreamFunctions, UserPointers) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  // The key's address is the key; static keeps that address fixed for the test's whole run.
  static const int key = 0;
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> firstAlive = first;
  // The only owner is moved into the stream, so the weak_ptr expires as soon as the stream drops
  // it.
  veldo::addUserPointerToStream(&key, std::shared_ptr<void>(std::move(first)), stream);
  veldo::addUserPointerToStream(&key, std::shared_ptr<void>(std::make_shared<int>(2)), stream);
  // A second add under the same key replaces the first value.
  EXPECT_TRUE(firstAlive.expired()) << "a replaced value is released at once";
  // With true, a missing key throws; with false, it returns nullptr, as the next lines check.
  EXPECT_EQ(*static_cast<int*>(veldo::getUserPointerFromStream(&key, stream, true).get()), 2);
  veldo::removeUserKeyFromStream(&key, stream);
  EXPECT_EQ(veldo::getUserPointerFromStream(&key, stream, false), nullptr);
  try {
    veldo::getUserPointerFromStream(&key, stream, true);
    ADD_FAILURE() << "a missing key was found";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    // The failure must be an ErrorCodeException carrying cudaErrorInvalidValue and this exact
    // message.
    EXPECT_EQ(error.code, cudaErrorInvalidValue);
    EXPECT_STREQ(error.what(), "User data key not found in stream.");
  }
  int raw = 3;
  // A raw pointer is stored this time; destroying the stream must leave the value it points to
  // unchanged.
  veldo::addUserPointerToStream(&key, static_cast<void*>(&raw), stream);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(raw, 3);
}

} // namespace
