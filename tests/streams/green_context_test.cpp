// Green contexts and execution contexts: creation from a descriptor, their
// handles and numbers, the streams made through them, context-wide records
// and waits that cover those streams, and what destruction leaves behind.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context/cuda_context.h"
#include "engine/stream.h"
#include "logged_errors.h"
#include "stream_gate.h"

namespace {

using quorvane::test::RunLog;
using quorvane::test::StreamGate;

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

// Builds a descriptor for one resource, device 0's SM resource. Failures are only EXPECTs, so the
// caller may get a null descriptor back and fail later at creation instead.
CUdevResourceDesc deviceDescriptor() {
  CUdevResource resource{};
  EXPECT_EQ(cuDeviceGetDevResource(0, &resource, CU_DEV_RESOURCE_TYPE_SM), CUDA_SUCCESS);
  CUdevResourceDesc desc = nullptr;
  EXPECT_EQ(cuDevResourceGenerateDesc(&desc, &resource, 1), CUDA_SUCCESS);
  return desc;
}

/// A green context on device 0, destroyed with the fixture unless a test
/// destroyed it first.
class GreenContext : public ::testing::Test {
protected:
  // CU_GREEN_CTX_DEFAULT_STREAM is required here: FlagsAndDescriptorUse shows flags 0 refused.
  // ASSERT in SetUp skips the test body when creation fails.
  void SetUp() override {
    ASSERT_EQ(cuGreenCtxCreate(&green, deviceDescriptor(), 0, CU_GREEN_CTX_DEFAULT_STREAM), CUDA_SUCCESS);
  }
  // A test that destroys the context itself sets `green` to null, and this check keeps it from
  // being destroyed twice.
  void TearDown() override {
    if (green) {
      EXPECT_EQ(cuGreenCtxDestroy(green), CUDA_SUCCESS);
    }
  }
  // The stream must be CU_STREAM_NON_BLOCKING, since flags 0 are refused (BlockingGreenStream
  // row). The caller owns it and destroys it. It is null if creation failed, because EXPECT does
  // not stop the test.
  CUstream linkedStream() {
    CUstream stream = nullptr;
    EXPECT_EQ(cuGreenCtxStreamCreate(&stream, green, CU_STREAM_NON_BLOCKING, 0), CUDA_SUCCESS);
    return stream;
  }
  CUgreenCtx green = nullptr;
};

TEST(GreenContextCreation, FlagsAndDescriptorUse) {
  CUdevResourceDesc desc = deviceDescriptor();
  CUgreenCtx green = nullptr;
  std::uint32_t position = logPosition();
  // Flags 0 are refused with a logged reason, and `green` stays unset.
  EXPECT_EQ(cuGreenCtxCreate(&green, desc, 0, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("CU_GREEN_CTX_DEFAULT_STREAM is required."));
  // The third argument is the device ordinal; 64 is refused as an invalid device.
  EXPECT_EQ(cuGreenCtxCreate(&green, desc, 64, CU_GREEN_CTX_DEFAULT_STREAM), CUDA_ERROR_INVALID_DEVICE);
  // Both failures left the descriptor for the next creation; the runtime
  // form needs no flag.
  cudaExecutionContext_t context = nullptr;
  // The same descriptor, after two failed creations, still builds a runtime execution context with
  // flags 0.
  ASSERT_EQ(cudaGreenCtxCreate(&context, desc, 0, 0), cudaSuccess);
  unsigned flags = 0;
  int active = 0;
  // The primary context is active while the green context lives and stays active after it is
  // destroyed.
  ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(cudaGreenCtxDestroy(context), cudaSuccess);
  ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 1);

  // Each row is expected to return 1, the value shared by CUDA_ERROR_INVALID_VALUE and
  // cudaErrorInvalidValue. The int cast lets driver and runtime calls share one table. Flags 1 is
  // CU_GREEN_CTX_DEFAULT_STREAM, so only the null argument is wrong.
  const struct {
    const char* name;
    std::function<int()> call;
    const char* message;
  } nulls[] = {
      {"NullOutput", [&] { return int(cuGreenCtxCreate(nullptr, desc, 0, 1)); }, "`phCtx` is null"},
      {"NullDescriptor", [&] { return int(cuGreenCtxCreate(&green, nullptr, 0, 1)); }, "`desc` is null"},
      {"RuntimeNullDescriptor", [&] { return int(cudaGreenCtxCreate(&context, nullptr, 0, 0)); }, "`desc` is null"},
  };
  for (const auto& row : nulls) {
    // Taking a fresh position per row checks each message only against what that row's call
    // logged.
    position = logPosition();
    EXPECT_EQ(row.call(), 1) << row.name;
    EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message)) << row.name;
  }
}

/// A reset starts the primary context's retain count again at 0, so the
/// count a green context took before it is no longer there to give back.
TEST(GreenContextCreation, DestroyAfterAPrimaryResetLeavesTheRetainCountAlone) {
  CUgreenCtx green = nullptr;
  ASSERT_EQ(cuGreenCtxCreate(&green, deviceDescriptor(), 0, CU_GREEN_CTX_DEFAULT_STREAM), CUDA_SUCCESS);
  // The reset comes between creation and destruction, so destruction finds a count that no longer
  // holds its retain.
  ASSERT_EQ(cuDevicePrimaryCtxReset(0), CUDA_SUCCESS);
  ASSERT_EQ(cuGreenCtxDestroy(green), CUDA_SUCCESS);
  CUcontext primary = nullptr;
  // With one retain, the first release succeeds and a second fails. This shows the green destroy
  // neither left an extra count nor took one away.
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary, 0), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS) << "the one retain is released";
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_ERROR_INVALID_CONTEXT) << "and nothing more";
}

TEST(GreenContextCreation, APrimaryExecutionContextIsNotDestroyedAsGreen) {
  cudaExecutionContext_t primary = nullptr;
  ASSERT_EQ(cudaDeviceGetExecutionCtx(&primary, 0), cudaSuccess);
  // Destroying the primary execution context as green fails, and the context is still usable
  // afterwards: its device query still answers 0.
  EXPECT_NE(cudaGreenCtxDestroy(primary), cudaSuccess);
  int device = -1;
  EXPECT_EQ(cudaExecutionCtxGetDevice(&device, primary), cudaSuccess);
  EXPECT_EQ(device, 0);
  EXPECT_EQ(cudaDeviceGetExecutionCtx(&primary, 64), cudaErrorInvalidDevice);
  // Clears the runtime's last error left by the refused calls above, so later tests do not see it.
  cudaGetLastError();
}

TEST_F(GreenContext, HandlesAndNumbersAgree) {
  CUcontext asContext = nullptr;
  ASSERT_EQ(cuCtxFromGreenCtx(&asContext, green), CUDA_SUCCESS);
  // A green handle converts to a CUcontext with the same pointer value. This is why the
  // reinterpret_casts between the handle types elsewhere in the file work.
  EXPECT_EQ(reinterpret_cast<void*>(asContext), reinterpret_cast<void*>(green));
  unsigned long long contextId = 0, greenId = 0, executionId = 0, currentId = 0;
  ASSERT_EQ(cuCtxGetId(asContext, &contextId), CUDA_SUCCESS);
  ASSERT_EQ(cuGreenCtxGetId(green, &greenId), CUDA_SUCCESS);
  ASSERT_EQ(cudaExecutionCtxGetId(reinterpret_cast<cudaExecutionContext_t>(green), &executionId), cudaSuccess);
  EXPECT_EQ(greenId, contextId);
  EXPECT_EQ(executionId, contextId);

  // Without a handle the number is that of the thread's current context,
  // which must be a green one.
  std::thread([&] {
    // A new thread starts with no current context, so a null handle has no context to resolve to.
    std::uint32_t position = logPosition();
    EXPECT_EQ(cuGreenCtxGetId(nullptr, &currentId), CUDA_ERROR_INVALID_VALUE);
    EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("No cuda context is currently set."));
    // cudaSetDevice makes the primary context current, which is a context but not a green one.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    position = logPosition();
    EXPECT_EQ(cuGreenCtxGetId(nullptr, &currentId), CUDA_ERROR_INVALID_VALUE);
    EXPECT_THAT(loggedSince(position),
                ::testing::HasSubstr("The current cuda context does not correspond to a green context."));
    ASSERT_EQ(cuCtxSetCurrent(asContext), CUDA_SUCCESS);
    ASSERT_EQ(cuGreenCtxGetId(nullptr, &currentId), CUDA_SUCCESS);
    EXPECT_EQ(currentId, greenId);
    // Leaves the thread without a current context before it ends.
    ASSERT_EQ(cuCtxSetCurrent(nullptr), CUDA_SUCCESS);
  }).join();
}

TEST_F(GreenContext, StreamsMadeThroughItNameIt) {
  CUstream linked = linkedStream();
  CUgreenCtx owner = nullptr;
  ASSERT_EQ(cuStreamGetGreenCtx(linked, &owner), CUDA_SUCCESS);
  EXPECT_EQ(owner, green);
  CUcontext context = nullptr;
  ASSERT_EQ(cuStreamGetCtx(linked, &context), CUDA_SUCCESS);
  EXPECT_EQ(reinterpret_cast<void*>(context), reinterpret_cast<void*>(green));

  cudaStream_t execution = nullptr;
  ASSERT_EQ(cudaExecutionCtxStreamCreate(&execution, reinterpret_cast<cudaExecutionContext_t>(green), 0, 0),
            cudaSuccess);
  ASSERT_EQ(cuStreamGetGreenCtx(execution, &owner), CUDA_SUCCESS);
  EXPECT_EQ(owner, green);

  // The primary context's legacy default stream belongs to no green context.
  std::thread([] {
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    // The sentinel 1 shows that the call wrote null rather than leaving the output untouched.
    CUgreenCtx none = reinterpret_cast<CUgreenCtx>(1);
    ASSERT_EQ(cuStreamGetGreenCtx(CU_STREAM_LEGACY, &none), CUDA_SUCCESS);
    EXPECT_EQ(none, nullptr);
  }).join();

  // Every row is expected to fail, so `refused` is never given a stream to destroy.
  CUstream refused = nullptr;
  const struct {
    const char* name;
    std::function<int()> call;
    const char* message;
  } rows[] = {
      {"BlockingGreenStream", [&] { return int(cuGreenCtxStreamCreate(&refused, green, 0, 0)); },
       "CU_STREAM_NON_BLOCKING is required."},
      {"NullGreen", [&] { return int(cuGreenCtxStreamCreate(&refused, nullptr, 1, 0)); }, "`greenCtx` is null"},
      {"NullStreamOut", [&] { return int(cuGreenCtxStreamCreate(nullptr, green, 1, 0)); }, "`phStream` is null"},
      {"ExecutionFlagsTwo",
       [&] {
         // Flags 2 are refused, since only cudaStreamNonBlocking is accepted for execution-context
         // streams.
         return int(cudaExecutionCtxStreamCreate(reinterpret_cast<cudaStream_t*>(&refused),
                                                 reinterpret_cast<cudaExecutionContext_t>(green), 2, 0));
       },
       "Only cudaStreamNonBlocking is allowed."},
      {"QueryNullStream", [&] { return int(cuStreamGetGreenCtx(nullptr, &owner)); }, "`hStream` is null"},
      {"QueryNullOutput", [&] { return int(cuStreamGetGreenCtx(linked, nullptr)); }, "`phCtx` is null"},
  };
  for (const auto& row : rows) {
    std::uint32_t position = logPosition();
    EXPECT_EQ(row.call(), 1) << row.name;
    EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message)) << row.name;
  }
  // Clears the runtime's last error set by the ExecutionFlagsTwo row before the runtime destroy
  // below.
  cudaGetLastError();
  EXPECT_EQ(cudaStreamDestroy(execution), cudaSuccess);
  EXPECT_EQ(cuStreamDestroy(linked), CUDA_SUCCESS);
}

TEST_F(GreenContext, WaitHoldsTheStreamsMadeThroughIt) {
  CUstream linked = linkedStream();
  cudaStream_t producer = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&producer, cudaStreamNonBlocking), cudaSuccess);
  StreamGate gate;
  // The producer is held behind the gate, so the event's record stays pending until open().
  gate.block(producer);
  cudaEvent_t produced = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&produced, cudaEventDisableTiming), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(produced, producer), cudaSuccess);

  // The wait is placed on every stream of the green context, including `linked`, which was made
  // before the wait.
  ASSERT_EQ(cuGreenCtxWaitEvent(green, produced), CUDA_SUCCESS);
  RunLog log;
  log.add(linked, "consumer");
  quorvane::test::settle();
  EXPECT_FALSE(log.contains("consumer")) << "a stream of the green context ran past the wait";
  gate.open();
  // Synchronizing returns only after the gate opens and the producer's record completes, so
  // `consumer` must have run by then.
  ASSERT_EQ(cuStreamSynchronize(linked), CUDA_SUCCESS);
  EXPECT_TRUE(log.contains("consumer"));

  EXPECT_EQ(cudaEventDestroy(produced), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(producer), cudaSuccess);
  EXPECT_EQ(cuStreamDestroy(linked), CUDA_SUCCESS);
}

// The wait takes one snapshot of the event for all the green context's
// streams: a record made while it enqueues (held here on the legacy stream,
// the first it enqueues on) is waited for by none of them, not by the
// streams it reaches after the record.
TEST_F(GreenContext, EveryStreamWaitsForTheRecordCurrentWhenTheWaitBegins) {
  constexpr int streamCount = 4;
  CUstream linked[streamCount];
  for (CUstream& stream : linked) stream = linkedStream();
  cudaStream_t producer = nullptr, idle = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&producer, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&idle, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaSuccess);
  // A completed record comes first. A waiter that snapshots before the blocked record therefore
  // waits for nothing pending.
  ASSERT_EQ(cudaEventRecord(event, idle), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(idle), cudaSuccess);
  StreamGate gate;
  gate.block(producer);

  // The green handle doubles as the engine's context object. Its legacy stream is the first stream
  // the context-wide wait enqueues on.
  quorvane::Stream& legacy = *reinterpret_cast<quorvane::CUDAContext*>(green)->getLegacyStream();
  std::thread waiter;
  {
    // While this work lock is held, the waiter stalls on the legacy stream. The scope ends only
    // after the second record, so the record lands mid-wait.
    std::lock_guard<quorvane::ByteSpinLock> held(legacy.getWorkLock());
    waiter = std::thread([&] { EXPECT_EQ(cuGreenCtxWaitEvent(green, event), CUDA_SUCCESS); });
    // The waiter must have taken the event's current record before the new
    // one is made; a loaded machine can hold a new thread back for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // This record sits behind the closed gate, so any stream that snapshotted it would stay
    // NOT_READY.
    EXPECT_EQ(cudaEventRecord(event, producer), cudaSuccess);
  }
  waiter.join();
  int waiting = 0;
  // Counts the green context's streams still blocked. Zero means each waited for the idle record
  // taken when the wait began.
  for (CUstream stream : linked) waiting += cuStreamQuery(stream) == CUDA_ERROR_NOT_READY;
  EXPECT_EQ(waiting, 0) << "streams of the green context wait for a record made after the wait began";
  gate.open();
  // The gate's host function is done with it before it goes.
  ASSERT_EQ(cudaStreamSynchronize(producer), cudaSuccess);
  // Drains every linked stream before the event and streams are destroyed.
  for (CUstream stream : linked) ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  for (cudaStream_t stream : {producer, idle}) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  for (CUstream stream : linked) EXPECT_EQ(cuStreamDestroy(stream), CUDA_SUCCESS);
}

TEST_F(GreenContext, RecordTakesTheStreamsMadeThroughIt) {
  CUstream linked = linkedStream();
  StreamGate gate;
  // Work on `linked` is blocked, so a context-wide record that covers `linked` cannot complete
  // yet.
  gate.block(linked);
  CUevent recorded = nullptr;
  ASSERT_EQ(cuEventCreate(&recorded, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  ASSERT_EQ(cuGreenCtxRecordEvent(green, recorded), CUDA_SUCCESS);
  // NOT_READY shows the record waits on the blocked stream and not only on the green context's own
  // streams.
  EXPECT_EQ(cuEventQuery(recorded), CUDA_ERROR_NOT_READY);
  gate.open();
  EXPECT_EQ(cuEventSynchronize(recorded), CUDA_SUCCESS);
  EXPECT_EQ(cuEventDestroy(recorded), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy(linked), CUDA_SUCCESS);
}

TEST_F(GreenContext, DestroyLeavesItsStreamsOnTheParentUnlinked) {
  // Destroying one stream first leaves only `survivor` linked when the green context goes.
  CUstream destroyedFirst = linkedStream();
  CUstream survivor = linkedStream();
  ASSERT_EQ(cuStreamDestroy(destroyedFirst), CUDA_SUCCESS);
  ASSERT_EQ(cuGreenCtxDestroy(green), CUDA_SUCCESS);
  // Clearing `green` stops TearDown from destroying it again.
  green = nullptr;

  std::uint32_t position = logPosition();
  CUcontext context = nullptr;
  // The stream outlives its green context, but asking for its context now fails with a logged
  // reason.
  EXPECT_EQ(cuStreamGetCtx(survivor, &context), CUDA_ERROR_CONTEXT_IS_DESTROYED);
  EXPECT_THAT(loggedSince(position),
              ::testing::HasSubstr("The corresponding green context used to create this stream was destroyed."));
  // The sentinel proves the green-context query wrote null for the unlinked stream.
  CUgreenCtx owner = reinterpret_cast<CUgreenCtx>(1);
  ASSERT_EQ(cuStreamGetGreenCtx(survivor, &owner), CUDA_SUCCESS);
  EXPECT_EQ(owner, nullptr);

  // The stream still runs work on the parent, and goes when destroyed.
  RunLog log;
  // Work still runs on the stream after its green context is gone, and the stream is still
  // destroyed normally.
  log.add(survivor, "after");
  ASSERT_EQ(cuStreamSynchronize(survivor), CUDA_SUCCESS);
  EXPECT_TRUE(log.contains("after"));
  EXPECT_EQ(cuStreamDestroy(survivor), CUDA_SUCCESS);
}

} // namespace
