// The argument checks of the stream and event entry points: code and text.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <functional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

/// Objects the rows use, made once.
struct Objects {
  // Created once by the constructor below and never destroyed; the return codes of the creation
  // calls are not checked.
  cudaStream_t stream = nullptr;
  cudaEvent_t timed = nullptr;
  cudaEvent_t untimed = nullptr;
  cudaEvent_t unrecorded = nullptr;
  // Records timed and untimed on the stream and synchronizes, so both are complete before any row
  // measures them. unrecorded is never recorded, which the ElapsedUnrecordedEnd row relies on.
  Objects() {
    cudaStreamCreate(&stream);
    cudaEventCreate(&timed);
    cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming);
    cudaEventCreate(&unrecorded);
    cudaEventRecord(timed, stream);
    cudaEventRecord(untimed, stream);
    cudaStreamSynchronize(stream);
  }
};

// A function-local static, so the objects are made on first use and shared by every row.
Objects& objects() {
  static Objects made;
  return made;
}

// Passed with flags 1, so the flags check rather than the null-callback check is what fails.
void callback(cudaStream_t, cudaError_t, void*) {}

// A row: the call, the code it must return and a substring its log must contain.
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  const char* message;
};

// For flags 3, the known bit 0x1 is accepted and the message names the leftover bit 0x2, as the
// WaitEventUnknownBits row expects.
const ErrorCase errorCases[] = {
    {"StreamCreateNullOutput", [] { return int(cudaStreamCreateWithFlags(nullptr, 0)); }, 1, "`pStream` is null"},
    {"StreamCreateUnknownFlag",
     [] {
       cudaStream_t stream;
       return int(cudaStreamCreateWithFlags(&stream, 2));
     },
     1, "flags contains unknown flag"},
    {"StreamDestroyNull", [] { return int(cudaStreamDestroy(nullptr)); }, 1, "`stream` is null"},
    {"StreamDestroyLegacy", [] { return int(cudaStreamDestroy(cudaStreamLegacy)); }, 400,
     "A default stream cannot be destroyed"},
    {"StreamDestroyPerThread", [] { return int(cuStreamDestroy(CU_STREAM_PER_THREAD)); }, 400,
     "A default stream cannot be destroyed"},
    {"WaitEventNull", [] { return int(cudaStreamWaitEvent(nullptr, nullptr, 0)); }, 1, "`event` is null"},
    {"WaitEventUnknownBits", [] { return int(cudaStreamWaitEvent(nullptr, objects().timed, 3)); }, 1,
     "flags (0x3) contain unknown bit(s) 0x2. Known flags: cudaEventWaitDefault, cudaEventWaitExternal."},
    {"WaitEventExternalOutsideCapture", [] { return int(cudaStreamWaitEvent(nullptr, objects().timed, 1)); }, 401,
     "cudaStreamWaitEvent with External flag is only valid during stream capture"},
    {"AddCallbackNull", [] { return int(cudaStreamAddCallback(nullptr, nullptr, nullptr, 0)); }, 1,
     "`callback` is null"},
    {"AddCallbackFlags", [] { return int(cudaStreamAddCallback(nullptr, callback, nullptr, 1)); }, 1, "flags != 0"},
    {"LaunchHostFuncNull", [] { return int(cudaLaunchHostFunc(nullptr, nullptr, nullptr)); }, 1,
     "`callback` is null"},
    {"GetDeviceNull", [] { return int(cudaStreamGetDevice(nullptr, nullptr)); }, 1, "`device` is null"},
    {"GetFlagsNull", [] { return int(cudaStreamGetFlags(nullptr, nullptr)); }, 1, "`flags` is null"},
    {"GetPriorityNull", [] { return int(cuStreamGetPriority(nullptr, nullptr)); }, 1, "`p` is null"},
    {"GetIdNull", [] { return int(cudaStreamGetId(nullptr, nullptr)); }, 1, "`streamId` is null"},
    {"GetCtxNull", [] { return int(cuStreamGetCtx(nullptr, nullptr)); }, 1, "`pctx` is null"},
    {"GetCtxV2NullGreen",
     [] {
       CUcontext context;
       return int(cuStreamGetCtx_v2(nullptr, &context, nullptr));
     },
     1, "`greenCtx` is null"},
    {"SetAttributeNullValue",
     [] { return int(cudaStreamSetAttribute(nullptr, cudaLaunchAttributePriority, nullptr)); }, 1,
     "`value` is null"},
    {"SetAttributeNotApplicable",
     [] {
       cudaLaunchAttributeValue value{};
       return int(cudaStreamSetAttribute(nullptr, cudaLaunchAttributeID(2), &value));
     },
     1, "attribute is not applicable"},
    {"EventCreateBadFlags",
     [] {
       cudaEvent_t event;
       return int(cudaEventCreateWithFlags(&event, 8));
     },
     1, "flags are invalid"},
    {"EventCreateInterprocessTimed",
     [] {
       cudaEvent_t event;
       // Interprocess without cudaEventDisableTiming is refused, even though the output pointer is
       // valid.
       return int(cudaEventCreateWithFlags(&event, cudaEventInterprocess));
     },
     1, "cudaEventInterprocess requires cudaEventDisableTiming"},
    {"EventCreateNull", [] { return int(cudaEventCreateWithFlags(nullptr, 0)); }, 1, "event == nullptr"},
    {"RecordBadFlags", [] { return int(cudaEventRecordWithFlags(objects().timed, nullptr, 2)); }, 1,
     "unsupported flags for cudaEventRecordWithFlags"},
    {"RecordNull", [] { return int(cudaEventRecord(nullptr, nullptr)); }, 400, "event == nullptr"},
    {"RecordExternalOutsideCapture", [] { return int(cudaEventRecordWithFlags(objects().timed, nullptr, 1)); }, 401,
     "cudaEventRecordExternal is only valid during stream capture"},
    {"QueryNull", [] { return int(cudaEventQuery(nullptr)); }, 1, "event == nullptr"},
    {"SynchronizeNull", [] { return int(cudaEventSynchronize(nullptr)); }, 1, "`event` is null"},
    {"ElapsedNullMs", [] { return int(cudaEventElapsedTime(nullptr, objects().timed, objects().timed)); }, 1,
     "`ms` is null"},
    {"ElapsedUntimedStart",
     [] {
       float ms;
       // An event created with cudaEventDisableTiming is refused on either side, and the message
       // names which side.
       return int(cudaEventElapsedTime(&ms, objects().untimed, objects().timed));
     },
     400, "cudaEventDisableTiming was given as a flag when creating start"},
    {"ElapsedUntimedEnd",
     [] {
       float ms;
       return int(cudaEventElapsedTime(&ms, objects().timed, objects().untimed));
     },
     400, "cudaEventDisableTiming was given as a flag when creating end"},
    {"ElapsedUnrecordedEnd",
     [] {
       float ms;
       return int(cudaEventElapsedTime(&ms, objects().timed, objects().unrecorded));
     },
     400, "cudaEventRecord() has not been called on end"},
    {"IpcHandleOfOrdinaryEvent",
     [] {
       cudaIpcEventHandle_t handle;
       return int(cudaIpcGetEventHandle(&handle, objects().timed));
     },
     1, "event was not created with cudaEventInterprocess"},
};

class EntryPointErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EntryPointErrors, CodeAndText) {
  const ErrorCase& row = GetParam();
  // Made before the log position is taken, so messages logged while creating the objects cannot
  // satisfy a row's substring check.
  objects();
  std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(), row.code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
}

INSTANTIATE_TEST_SUITE_P(Streams, EntryPointErrors, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the null-handle rows above, destroying a null event succeeds.
TEST(EntryPointErrors, NullEventDestroySucceeds) { EXPECT_EQ(cudaEventDestroy(nullptr), cudaSuccess); }

} // namespace
