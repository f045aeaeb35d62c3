/*
 * Drives both API-call frames, the shared runApiCall (with a std::function and a flavour) and the
 * inline runApiCallInline (with a lambda), through a table of bodies, exception modes and capture
 * states. It then checks the returned code, the new log lines, lastError, standard error, any
 * escaping exception, and that the apiName marker is cleared. The frames read state from
 * ThreadState::get() and from process-wide globals: globalModeCaptureCount, exceptionMode and
 * initError. The fixture resets all of it around each test, and Matrix resets it for every row
 * because each row overwrites it. Further tests cover an empty closure, the registration frame and
 * a stored initialization failure.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/thread_state.h"

namespace {

using quorvane::ApiError;
using quorvane::ThreadState;

enum class Frame { Shared, Inline };

enum class Body {
  Succeed,
  ThrowCodeZero,
  ThrowApiError,
  ThrowStd,
  ThrowInt,
  NestedSharedFailure,   // a shared-frame call with a failing body, inside this body
  NestedSameNameMarker,  // a shared-frame call of the same name, then the marker is checked
  InlineInsideShared,    // an inline-frame call with a failing body, inside this body
  CaptureGuard,
};

// Static names: the frames compare API names by pointer.
const char cudaThing[] = "cudaThing";
const char cuThing[] = "cuThing";
// A row pairs this name with flavour 1 to show that, for the shared frame, lastError follows the
// flavour argument and not the name.
const char cuEventQuery[] = "cuEventQuery";
const char cudaOuter[] = "cudaOuter";
const char cuOuter[] = "cuOuter";
const char cudaInner[] = "cudaInner";
const char cuInner[] = "cuInner";

struct Row {
  const char* name;
  Frame frame;
  const char* api;
  // In the rows, flavour 1 makes a failure also set lastError and flavour 0 leaves it alone. The
  // inline rows instead show lastError set for cudaThing and kept for cuThing.
  std::uint8_t flavour; // shared frame only
  Body body;
  const char* innerApi;        // nested rows
  std::uint8_t innerFlavour;   // nested shared rows
  // Stored into exceptionMode: 1 rethrows the failure, 2 prints it to standard error, 3 does both,
  // and the other bits change nothing.
  std::uint32_t mode;
  std::uint32_t captureMode;
  std::uint32_t captureCount;
  std::uint32_t globalCaptures;
  // Expectations.
  cudaError code;
  std::vector<std::string> logged; // "[api] message" of each new log line
  cudaError lastError;
  const char* rethrownWhat;        // null: the call returns
  const char* printed;             // standard error; null: nothing
};

// The refusal text already starts with the API name, so the inline frame's log line shows the name
// twice, once from its own "cudaThing: " prefix and once from here.
const char captureRefused[] = "cudaThing: disallowed due to ongoing graph capture operations";

// Across the rows, the inline frame prefixes messages with "api: " and the shared frame does not.
// An ApiError with code cudaSuccess counts as success and logs nothing, even in mode 3. A nested
// shared failure surfaces once, under the outer name and flavour. CaptureGlobal refuses when any
// global capture or the state's own captureCount is non-zero, CaptureThreadLocal refuses only for
// its own count, and CaptureRelaxed refuses in none of these rows.
const Row rows[] = {
    {"SharedRuntimeSuccess", Frame::Shared, cudaThing, 1, Body::Succeed, nullptr, 0, 0, 0, 0, 0,
     cudaSuccess, {}, cudaSuccess, nullptr, nullptr},
    {"InlineRuntimeSuccess", Frame::Inline, cudaThing, 0, Body::Succeed, nullptr, 0, 0, 0, 0, 0,
     cudaSuccess, {}, cudaSuccess, nullptr, nullptr},
    {"SharedCodeZeroIsSuccess", Frame::Shared, cudaThing, 1, Body::ThrowCodeZero, nullptr, 0, 3, 0,
     0, 0, cudaSuccess, {}, cudaSuccess, nullptr, nullptr},
    {"InlineCodeZeroIsSuccess", Frame::Inline, cudaThing, 0, Body::ThrowCodeZero, nullptr, 0, 3, 0,
     0, 0, cudaSuccess, {}, cudaSuccess, nullptr, nullptr},
    {"SharedRuntimeError", Frame::Shared, cudaThing, 1, Body::ThrowApiError, nullptr, 0, 0, 0, 0,
     0, cudaErrorMemoryAllocation, {"[cudaThing] m"}, cudaErrorMemoryAllocation, nullptr, nullptr},
    {"SharedDriverErrorKeepsLastError", Frame::Shared, cuThing, 0, Body::ThrowApiError, nullptr, 0,
     0, 0, 0, 0, cudaErrorMemoryAllocation, {"[cuThing] m"}, cudaSuccess, nullptr, nullptr},
    {"SharedFlavourComesFromTheCaller", Frame::Shared, cuEventQuery, 1, Body::ThrowApiError,
     nullptr, 0, 0, 0, 0, 0, cudaErrorMemoryAllocation, {"[cuEventQuery] m"},
     cudaErrorMemoryAllocation, nullptr, nullptr},
    {"InlineRuntimeErrorNamedAfterApi", Frame::Inline, cudaThing, 0, Body::ThrowApiError, nullptr,
     0, 0, 0, 0, 0, cudaErrorMemoryAllocation, {"[cudaThing] cudaThing: m"},
     cudaErrorMemoryAllocation, nullptr, nullptr},
    {"InlineDriverErrorKeepsLastError", Frame::Inline, cuThing, 0, Body::ThrowApiError, nullptr, 0,
     0, 0, 0, 0, cudaErrorMemoryAllocation, {"[cuThing] cuThing: m"}, cudaSuccess, nullptr,
     nullptr},
    {"SharedStdException", Frame::Shared, cudaThing, 1, Body::ThrowStd, nullptr, 0, 0, 0, 0, 0,
     cudaErrorUnknown, {"[cudaThing] boom"}, cudaErrorUnknown, nullptr, nullptr},
    {"InlineStdException", Frame::Inline, cudaThing, 0, Body::ThrowStd, nullptr, 0, 0, 0, 0, 0,
     cudaErrorUnknown, {"[cudaThing] cudaThing: boom"}, cudaErrorUnknown, nullptr, nullptr},
    {"SharedNonStandardException", Frame::Shared, cudaThing, 1, Body::ThrowInt, nullptr, 0, 0, 0, 0,
     0, cudaErrorUnknown, {"[cudaThing] Unknown internal exception"}, cudaErrorUnknown, nullptr,
     nullptr},
    {"InlineNonStandardExceptionDoesNotEscape", Frame::Inline, cudaThing, 0, Body::ThrowInt,
     nullptr, 0, 0, 0, 0, 0, cudaErrorUnknown, {"[cudaThing] cudaThing: Unknown internal exception"},
     cudaErrorUnknown, nullptr, nullptr},
    {"NestedFailureReportedOnceByOuter", Frame::Shared, cudaOuter, 1, Body::NestedSharedFailure,
     cuInner, 0, 0, 0, 0, 0, cudaErrorMemoryAllocation, {"[cudaOuter] m"},
     cudaErrorMemoryAllocation, nullptr, nullptr},
    {"NestedFailureTakesOuterFlavour", Frame::Shared, cuOuter, 0, Body::NestedSharedFailure,
     cudaInner, 1, 0, 0, 0, 0, cudaErrorMemoryAllocation, {"[cuOuter] m"}, cudaSuccess, nullptr,
     nullptr},
    {"NestedFailureRethrownOnceByMode", Frame::Shared, cudaOuter, 1, Body::NestedSharedFailure,
     cuInner, 0, 1, 0, 0, 0, cudaErrorMemoryAllocation, {"[cudaOuter] m"},
     cudaErrorMemoryAllocation, "m", nullptr},
    {"NestedSameNameKeepsOuterMarker", Frame::Shared, cudaOuter, 1, Body::NestedSameNameMarker,
     cudaOuter, 1, 0, 0, 0, 0, cudaSuccess, {}, cudaSuccess, nullptr, nullptr},
    {"InlineInsideSharedReportsItself", Frame::Shared, cudaOuter, 1, Body::InlineInsideShared,
     cudaInner, 0, 0, 0, 0, 0, cudaSuccess, {"[cudaInner] cudaInner: m"},
     cudaErrorMemoryAllocation, nullptr, nullptr},
    {"RethrowModeShared", Frame::Shared, cudaThing, 1, Body::ThrowApiError, nullptr, 0, 1, 0, 0, 0,
     cudaErrorMemoryAllocation, {"[cudaThing] m"}, cudaErrorMemoryAllocation, "m", nullptr},
    {"RethrowModeInline", Frame::Inline, cudaThing, 0, Body::ThrowApiError, nullptr, 0, 1, 0, 0, 0,
     cudaErrorMemoryAllocation, {"[cudaThing] cudaThing: m"}, cudaErrorMemoryAllocation,
     "cudaThing: m", nullptr},
    {"RethrowModeConvertsStdException", Frame::Inline, cudaThing, 0, Body::ThrowStd, nullptr, 0, 1,
     0, 0, 0, cudaErrorUnknown, {"[cudaThing] cudaThing: boom"}, cudaErrorUnknown,
     "cudaThing: boom", nullptr},
    {"PrintModeShared", Frame::Shared, cudaThing, 1, Body::ThrowApiError, nullptr, 0, 2, 0, 0, 0,
     cudaErrorMemoryAllocation, {"[cudaThing] m"}, cudaErrorMemoryAllocation, nullptr,
     "VELDO exception: m\n"},
    {"PrintAndRethrowInline", Frame::Inline, cudaThing, 0, Body::ThrowApiError, nullptr, 0, 3, 0,
     0, 0, cudaErrorMemoryAllocation, {"[cudaThing] cudaThing: m"}, cudaErrorMemoryAllocation,
     "cudaThing: m", "VELDO exception: cudaThing: m\n"},
    {"OtherModeBitsHaveNoEffect", Frame::Shared, cudaThing, 1, Body::ThrowApiError, nullptr, 0,
     0xFFFFFFFCu, 0, 0, 0, cudaErrorMemoryAllocation, {"[cudaThing] m"}, cudaErrorMemoryAllocation,
     nullptr, nullptr},
    {"CaptureGlobalRefused", Frame::Inline, cudaThing, 0, Body::CaptureGuard, nullptr, 0, 0,
     ThreadState::CaptureGlobal, 0, 1, cudaErrorStreamCaptureUnsupported,
     {std::string("[cudaThing] cudaThing: ") + captureRefused}, cudaErrorStreamCaptureUnsupported,
     nullptr, nullptr},
    {"CaptureGlobalRefusedShared", Frame::Shared, cudaThing, 1, Body::CaptureGuard, nullptr, 0, 0,
     ThreadState::CaptureGlobal, 0, 1, cudaErrorStreamCaptureUnsupported,
     {std::string("[cudaThing] ") + captureRefused}, cudaErrorStreamCaptureUnsupported, nullptr,
     nullptr},
    {"CaptureGlobalWithoutCaptures", Frame::Inline, cudaThing, 0, Body::CaptureGuard, nullptr, 0, 0,
     ThreadState::CaptureGlobal, 0, 0, cudaSuccess, {}, cudaSuccess, nullptr, nullptr},
    {"CaptureGlobalRefusedByTheThreadsOwnThreadLocalCapture", Frame::Inline, cudaThing, 0, Body::CaptureGuard,
     nullptr, 0, 0, ThreadState::CaptureGlobal, 1, 0, cudaErrorStreamCaptureUnsupported,
     {std::string("[cudaThing] cudaThing: ") + captureRefused}, cudaErrorStreamCaptureUnsupported, nullptr,
     nullptr},
    {"CaptureRelaxedAllowed", Frame::Inline, cudaThing, 0, Body::CaptureGuard, nullptr, 0, 0,
     ThreadState::CaptureRelaxed, 1, 1, cudaSuccess, {}, cudaSuccess, nullptr, nullptr},
    {"CaptureThreadLocalRefused", Frame::Inline, cudaThing, 0, Body::CaptureGuard, nullptr, 0, 0,
     ThreadState::CaptureThreadLocal, 1, 0, cudaErrorStreamCaptureUnsupported,
     {std::string("[cudaThing] cudaThing: ") + captureRefused}, cudaErrorStreamCaptureUnsupported,
     nullptr, nullptr},
    {"CaptureThreadLocalIgnoresOtherCaptures", Frame::Inline, cudaThing, 0, Body::CaptureGuard,
     nullptr, 0, 0, ThreadState::CaptureThreadLocal, 0, 1, cudaSuccess, {}, cudaSuccess, nullptr,
     nullptr},
};

// Runs inside the frame under test, so every throw here is something that frame must catch, log or
// rethrow.
void runBody(const Row& row) {
  switch (row.body) {
  case Body::Succeed:
    return;
  case Body::ThrowCodeZero:
    throw ApiError(cudaSuccess, "ignored");
  case Body::ThrowApiError:
    throw ApiError(cudaErrorMemoryAllocation, "m");
  case Body::ThrowStd:
    throw std::runtime_error("boom");
  case Body::ThrowInt:
    throw 42;
  case Body::NestedSharedFailure: {
    std::function<void()> inner = [] { throw ApiError(cudaErrorMemoryAllocation, "m"); };
    quorvane::runApiCall(row.innerApi, inner, row.innerFlavour);
    // Reached only if the inner frame returned instead of letting its failure through; the code
    // would then be cudaErrorIllegalState and the row would fail.
    throw ApiError(cudaErrorIllegalState, "the nested failure did not reach the outer body");
  }
  case Body::NestedSameNameMarker: {
    std::function<void()> inner = [] {};
    quorvane::runApiCall(row.innerApi, inner, row.innerFlavour);
    // A pointer comparison: the outer marker must survive an inner call that has the same name.
    if (ThreadState::get().apiName != row.api)
      throw ApiError(cudaErrorIllegalState, "the outer call lost its nesting marker");
    return;
  }
  case Body::InlineInsideShared:
    // The inline frame reports this failure itself and returns, so the outer body ends normally.
    // The outer call therefore succeeds while lastError keeps cudaErrorMemoryAllocation.
    quorvane::runApiCallInline(row.innerApi,
                               [] { throw ApiError(cudaErrorMemoryAllocation, "m"); });
    return;
  case Body::CaptureGuard:
    // Whether this throws depends only on captureMode, captureCount and globalModeCaptureCount as
    // the row set them.
    quorvane::checkNotCapturing(row.api);
    return;
  }
}

/// The "[api] message" tails of the log lines added since `iterator`.
std::vector<std::string> loggedSince(std::uint32_t iterator) {
  quorvane::ErrorLog& log = quorvane::libraryContext()->errorLog;
  // The vector starts zeroed, so the text built from it ends at the first NUL after the dumped
  // bytes; a size of 0 is taken to mean an empty log.
  std::vector<char> buffer(1 << 16);
  std::uint64_t size = buffer.size();
  log.dumpToMemory(iterator, buffer.data(), &size);
  std::vector<std::string> lines;
  if (size == 0) return lines;
  std::string text(buffer.data());
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // A line with the "[CUDA][E]" tag keeps only what follows its 9 characters; any other line is
    // kept whole.
    std::size_t tail = line.find("[CUDA][E]");
    lines.push_back(tail == std::string::npos ? line : line.substr(tail + 9));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return lines;
}

class ApiCallFrame : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Restores the defaults every row assumes: no marker, flavour 0, a default ApiError as
  // lastError, global capture mode with no captures, and exception mode 0, where failures are
  // neither rethrown nor printed.
  static void reset() {
    ThreadState& state = ThreadState::get();
    state.apiName = nullptr;
    state.apiFlavour = 0;
    state.lastError = ApiError();
    state.captureMode = ThreadState::CaptureGlobal;
    state.captureCount = 0;
    quorvane::globalModeCaptureCount = 0;
    quorvane::libraryContext()->exceptionMode = 0;
  }
};

TEST_F(ApiCallFrame, Matrix) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    ThreadState& state = ThreadState::get();
    state.captureMode = row.captureMode;
    state.captureCount = row.captureCount;
    quorvane::globalModeCaptureCount = row.globalCaptures;
    quorvane::libraryContext()->exceptionMode = row.mode;
    // Read before the call so that only this row's lines are compared.
    std::uint32_t iterator = quorvane::libraryContext()->errorLog.current();

    ::testing::internal::CaptureStderr();
    // Starts at a code no row expects, so a path that sets nothing fails the check.
    cudaError code = cudaErrorIllegalState;
    std::string rethrown;
    bool threw = false;
    try {
      if (row.frame == Frame::Shared) {
        std::function<void()> body = [&row] { runBody(row); };
        code = quorvane::runApiCall(row.api, body, row.flavour);
      } else {
        code = quorvane::runApiCallInline(row.api, [&row] { runBody(row); });
      }
    } catch (const veldo::Exception& e) {
      threw = true;
      rethrown = e.what();
      code = dynamic_cast<const ApiError&>(e).code;
    }
    // Read after the try, so the capture stops even when the call threw.
    std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, row.code);
    EXPECT_EQ(threw, row.rethrownWhat != nullptr);
    if (row.rethrownWhat) {
      EXPECT_EQ(rethrown, row.rethrownWhat);
    }
    EXPECT_EQ(printed, row.printed ? row.printed : "");
    EXPECT_EQ(loggedSince(iterator), row.logged);
    EXPECT_EQ(state.lastError.code, row.lastError);
    // Checked for every row, whether it failed or not.
    EXPECT_EQ(state.apiName, nullptr) << "the marker outlived the call";
  }
}

// Calling an empty std::function throws std::bad_function_call. The expected code and lastError
// here match the rows whose body throws a standard exception.
TEST_F(ApiCallFrame, EmptyClosureIsAnInternalError) {
  std::function<void()> empty;
  EXPECT_EQ(quorvane::runApiCall(cudaThing, empty, 1), cudaErrorUnknown);
  EXPECT_EQ(ThreadState::get().lastError.code, cudaErrorUnknown);
}

// Logs like the shared frame, without the "api: " prefix, and sets lastError on failure; the name
// here is a literal, not one of the static arrays.
TEST_F(ApiCallFrame, RegistrationFailureGoesThroughTheSharedFrame) {
  const char* api = "__quorvaneRegisterKernelElf";
  std::uint32_t iterator = quorvane::libraryContext()->errorLog.current();
  EXPECT_EQ(quorvane::runRegistrationCall(api, [] {}), cudaSuccess);
  EXPECT_EQ(quorvane::runRegistrationCall(
                api, [] { throw ApiError(cudaErrorInvalidKernelImage, "bad image"); }),
            cudaErrorInvalidKernelImage);
  EXPECT_THAT(loggedSince(iterator),
              ::testing::ElementsAre("[__quorvaneRegisterKernelElf] bad image"));
  EXPECT_EQ(ThreadState::get().lastError.code, cudaErrorInvalidKernelImage);
}

/// A stored initialization failure, installed for one test.
class StoredInitError : public ApiCallFrame {
protected:
  // Installed on the heap after the base reset; TearDown takes it back with exchange and deletes
  // it, so no later test sees a stored failure.
  void SetUp() override {
    ApiCallFrame::SetUp();
    quorvane::libraryContext()->initError =
        new ApiError(cudaErrorInitializationError, "Error accessing /dev/kfd: gone");
  }
  void TearDown() override {
    delete quorvane::libraryContext()->initError.exchange(nullptr);
    ApiCallFrame::TearDown();
  }
};

// Each frame returns the stored code and logs its message under its own name, the inline frame
// with its prefix. The shared flavour decides lastError as for any failure: 0 keeps cudaSuccess
// and 1 sets it. The registration body's own cudaErrorInvalidValue never appears because no body
// runs.
TEST_F(StoredInitError, EveryFrameReturnsItWithoutRunningTheBody) {
  std::uint32_t iterator = quorvane::libraryContext()->errorLog.current();
  int bodiesRun = 0;
  std::function<void()> body = [&bodiesRun] { ++bodiesRun; };

  EXPECT_EQ(quorvane::runApiCall(cuThing, body, 0), cudaErrorInitializationError);
  EXPECT_EQ(ThreadState::get().lastError.code, cudaSuccess);
  EXPECT_EQ(quorvane::runApiCall(cudaThing, body, 1), cudaErrorInitializationError);
  EXPECT_EQ(ThreadState::get().lastError.code, cudaErrorInitializationError);
  EXPECT_EQ(quorvane::runApiCallInline(cudaThing, [&bodiesRun] { ++bodiesRun; }),
            cudaErrorInitializationError);
  EXPECT_EQ(quorvane::runRegistrationCall(
                "__quorvaneLaunchKernel", [] { throw ApiError(cudaErrorInvalidValue, "own"); }),
            cudaErrorInitializationError);

  EXPECT_EQ(bodiesRun, 0);
  EXPECT_THAT(loggedSince(iterator),
              ::testing::ElementsAre("[cuThing] Error accessing /dev/kfd: gone",
                                     "[cudaThing] Error accessing /dev/kfd: gone",
                                     "[cudaThing] cudaThing: Error accessing /dev/kfd: gone",
                                     "[__quorvaneLaunchKernel] Error accessing /dev/kfd: gone"));
}

TEST_F(StoredInitError, NestedSharedCallsDoNotCheckIt) {
  // The outer call already checked; here it runs with the failure installed
  // after it passed its check.
  delete quorvane::libraryContext()->initError.exchange(nullptr);
  int innerRuns = 0;
  std::function<void()> inner = [&innerRuns] { ++innerRuns; };
  std::function<void()> outer = [&inner] {
    // Set while the outer body runs, after the outer frame's check; TearDown deletes it.
    quorvane::libraryContext()->initError = new ApiError(cudaErrorInitializationError, "late");
    quorvane::runApiCall(cudaInner, inner, 1);
  };
  // Success here, with one inner run, shows that the inner frame ran its body instead of returning
  // the stored failure.
  EXPECT_EQ(quorvane::runApiCall(cudaOuter, outer, 1), cudaSuccess);
  EXPECT_EQ(innerRuns, 1);
}

} // namespace
