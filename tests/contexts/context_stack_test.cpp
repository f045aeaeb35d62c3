// The driver API's context stack, context creation and destruction, and the
// handling of destroyed handles across threads.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "foundation/thread_state.h"
#include "host_context_services.h"

namespace {

using quorvane::CUDAContext;
using quorvane::ThreadState;

// These are the operations a StackCase step can apply on the test thread. GetDevice checks what
// the current context yields when it is used.
enum class Op { Push, Pop, Set, Destroy, GetDevice };

struct Step {
  Op op;
  /// 'A', 'B' or '0' for a null handle.
  char context;
  CUresult expected;
  /// Pop: the context it must return.
  char popped = '0';
};

struct StackCase {
  const char* name;
  std::vector<Step> steps;
  /// Top last; lower case marks an entry invalidated by a destroy.
  std::string stack;
  /// What cuCtxGetCurrent reports; lower case: the current context was
  /// destroyed, so it is refused (201) rather than handed out.
  char current;
};

// Names each parameter by its case name in gtest output.
void PrintTo(const StackCase& testCase, std::ostream* out) { *out << testCase.name; }

// Each case replays its steps from an empty stack, with A on device 0 and B on device 1, then
// compares the resulting stack and current context.
const StackCase stackCases[] = {
    {"PushThenPopLeavesNoCurrent", {{Op::Push, 'A', CUDA_SUCCESS}, {Op::Pop, '0', CUDA_SUCCESS, 'A'}}, "", '0'},
    {"PopOfEmptyStack", {{Op::Pop, '0', CUDA_ERROR_ILLEGAL_STATE}}, "", '0'},
    {"SetNullOnEmptyStack", {{Op::Set, '0', CUDA_SUCCESS}}, "", '0'},
    {"SetNullPopsTop",
     {{Op::Push, 'A', CUDA_SUCCESS}, {Op::Push, 'B', CUDA_SUCCESS}, {Op::Set, '0', CUDA_SUCCESS}},
     "A", 'A'},
    {"SetReplacesTop", {{Op::Push, 'A', CUDA_SUCCESS}, {Op::Set, 'B', CUDA_SUCCESS}}, "B", 'B'},
    {"SetOnEmptyStackPushes", {{Op::Set, 'B', CUDA_SUCCESS}}, "B", 'B'},
    {"PushNull", {{Op::Push, '0', CUDA_ERROR_INVALID_VALUE}}, "", '0'},
    {"DestroyCurrentPops",
     {{Op::Push, 'A', CUDA_SUCCESS}, {Op::Push, 'B', CUDA_SUCCESS}, {Op::Destroy, 'B', CUDA_SUCCESS}},
     "A", 'A'},
    {"DestroyBelowTopInvalidatesEntry",
     {{Op::Push, 'A', CUDA_SUCCESS}, {Op::Push, 'B', CUDA_SUCCESS}, {Op::Destroy, 'A', CUDA_SUCCESS}},
     "aB", 'B'},
    {"DestroyTwice",
     {{Op::Destroy, 'A', CUDA_SUCCESS}, {Op::Destroy, 'A', CUDA_ERROR_CONTEXT_IS_DESTROYED}}, "", '0'},
    {"DestroyNull", {{Op::Destroy, '0', CUDA_ERROR_INVALID_VALUE}}, "", '0'},
    {"PushDestroyedContext",
     {{Op::Destroy, 'A', CUDA_SUCCESS}, {Op::Push, 'A', CUDA_ERROR_INVALID_CONTEXT}}, "", '0'},
    {"PopOntoDestroyedEntryIsRefusedOnUse",
     {{Op::Push, 'A', CUDA_SUCCESS},
      {Op::Push, 'B', CUDA_SUCCESS},
      {Op::Destroy, 'A', CUDA_SUCCESS},
      {Op::Pop, '0', CUDA_SUCCESS, 'B'},
      {Op::GetDevice, '0', CUDA_ERROR_INVALID_CONTEXT}},
     "a", 'a'},
};

// SetUp creates A on device 0 and B on device 1. Each create pushes the new context, so the stack
// is then cleared to give every case an empty start.
class ContextStackTest : public ::testing::TestWithParam<StackCase> {
protected:
  void SetUp() override {
    ASSERT_EQ(cuCtxCreate(&a, 0, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxCreate(&b, 0, 1), CUDA_SUCCESS);
    clearStack();
  }

  // Only contexts that are still live are destroyed, since a case may already have destroyed one
  // and a second destroy returns CUDA_ERROR_CONTEXT_IS_DESTROYED.
  void TearDown() override {
    clearStack();
    for (CUcontext context : {a, b})
      if (quorvane::isLiveContext(reinterpret_cast<CUDAContext*>(context))) cuCtxDestroy(context);
  }

  // Pops until the stack is empty. A pop also succeeds on entries invalidated by a destroy, so the
  // loop does not stall on them.
  static void clearStack() {
    while (!ThreadState::get().contextStack.empty()) cuCtxPopCurrent(nullptr);
  }

  // '0' and any other letter give a null handle.
  CUcontext handle(char name) const { return name == 'A' ? a : name == 'B' ? b : nullptr; }

  CUcontext a = nullptr;
  CUcontext b = nullptr;
};

TEST_P(ContextStackTest, FollowsTheStackRules) {
  const StackCase& testCase = GetParam();
  for (const Step& step : testCase.steps) {
    CUresult result = CUDA_SUCCESS;
    CUcontext popped = nullptr;
    CUdevice device = -1;
    switch (step.op) {
    case Op::Push: result = cuCtxPushCurrent(handle(step.context)); break;
    case Op::Pop: result = cuCtxPopCurrent(&popped); break;
    case Op::Set: result = cuCtxSetCurrent(handle(step.context)); break;
    case Op::Destroy: result = cuCtxDestroy(handle(step.context)); break;
    case Op::GetDevice: result = cuCtxGetDevice(&device); break;
    }
    // ASSERT ends the case at the first step whose result differs, so later steps never run on a
    // wrong state.
    ASSERT_EQ(result, step.expected);
    if (step.op == Op::Pop && result == CUDA_SUCCESS) {
      EXPECT_EQ(popped, handle(step.popped));
    }
  }
  const ThreadState& state = ThreadState::get();
  std::string stack;
  for (const ThreadState::ContextStackEntry& entry : state.contextStack) {
    // Only A and B are ever pushed, so any entry that is not A is B.
    char name = reinterpret_cast<CUcontext>(entry.context) == a ? 'A' : 'B';
    // Invalid entries are written in lower case: 'A' - 'A' + 'a' = 'a'.
    stack += entry.valid ? name : static_cast<char>(name - 'A' + 'a');
  }
  EXPECT_EQ(stack, testCase.stack);
  CUcontext current = nullptr;
  // A lowercase expectation means the current context was destroyed, so cuCtxGetCurrent must
  // refuse it and write null.
  bool destroyed = std::islower(static_cast<unsigned char>(testCase.current)) != 0;
  ASSERT_EQ(cuCtxGetCurrent(&current), destroyed ? CUDA_ERROR_INVALID_CONTEXT : CUDA_SUCCESS);
  EXPECT_EQ(current, destroyed ? nullptr : handle(testCase.current));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextStackTest, ::testing::ValuesIn(stackCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CreateCase {
  const char* name;
  unsigned flags;
  int device;
  std::vector<CUexecAffinityParam> affinity;
  bool cig;
  CUresult expected;
};

void PrintTo(const CreateCase& testCase, std::ostream* out) { *out << testCase.name; }

// Builds an affinity entry of the given type that asks for 4 SMs; only the type varies between
// cases.
CUexecAffinityParam smCount(unsigned type) {
  CUexecAffinityParam param{};
  param.type = static_cast<CUexecAffinityType>(type);
  param.param.smCount.val = 4;
  return param;
}

// Flags up to 255 are accepted and 256 is not, and device 2 is out of range on the two-device
// machine. Repeated type-0 affinities pass, while any type-1 entry or CIG parameters are refused.
const CreateCase createCases[] = {
    {"HighestFlags", 255, 0, {}, false, CUDA_SUCCESS},
    {"UnsupportedFlags", 256, 0, {}, false, CUDA_ERROR_NOT_SUPPORTED},
    {"NegativeDevice", 0, -1, {}, false, CUDA_ERROR_INVALID_VALUE},
    {"DeviceBeyondCount", 0, 2, {}, false, CUDA_ERROR_INVALID_VALUE},
    {"TwoSmCountAffinities", 0, 1, {smCount(0), smCount(0)}, false, CUDA_SUCCESS},
    {"OtherAffinityType", 0, 0, {smCount(0), smCount(1)}, false, CUDA_ERROR_NOT_SUPPORTED},
    {"CigParameters", 0, 0, {smCount(0)}, true, CUDA_ERROR_NOT_SUPPORTED},
};

class ContextCreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(ContextCreateTest, ChecksAndBindsToTheThread) {
  const CreateCase& testCase = GetParam();
  std::size_t blocksBefore = quorvane::test::hostServices().liveBlocks();
  CUctxCigParam cig{};
  // An empty affinity list is passed as null with a count of 0.
  CUexecAffinityParam* affinity = testCase.affinity.empty() ? nullptr
                                                            : const_cast<CUexecAffinityParam*>(testCase.affinity.data());
  CUctxCreateParams params{affinity, static_cast<int>(testCase.affinity.size()), testCase.cig ? &cig : nullptr};
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxCreate_v4(&context, &params, testCase.flags, testCase.device), testCase.expected);
  CUcontext current = nullptr;
  cuCtxGetCurrent(&current);
  // A refused create leaves no current context and pushes nothing.
  if (testCase.expected != CUDA_SUCCESS) {
    EXPECT_EQ(current, nullptr);
    EXPECT_TRUE(ThreadState::get().contextStack.empty());
  } else {
    EXPECT_EQ(current, context);
    unsigned flags = 0;
    // The flags are stored exactly as given, 255 included.
    EXPECT_EQ(reinterpret_cast<CUDAContext*>(context)->deviceFlags, testCase.flags);
    EXPECT_EQ(cuCtxGetApiVersion(context, &flags), CUDA_SUCCESS);
    EXPECT_EQ(flags, 12090u);
    CUdevice device = -1;
    EXPECT_EQ(cuCtxGetDevice(&device), CUDA_SUCCESS);
    EXPECT_EQ(device, testCase.device);
    // The context is destroyed here so that the block count can return to its starting value.
    EXPECT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
  }
  // Every block the context took went back to its allocator.
  EXPECT_EQ(quorvane::test::hostServices().liveBlocks(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextCreateTest, ::testing::ValuesIn(createCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContextHandles, ContextDestroyedByAnotherThreadIsRefusedNotRead) {
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
  // The other thread pushes the context onto its own stack before destroying it; this thread still
  // holds it from cuCtxCreate.
  std::thread([context] {
    ASSERT_EQ(cuCtxPushCurrent(context), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
  }).join();
  // The handle is gone: it is neither handed out nor used.
  CUcontext current = context;
  // current was preset to the handle, and the refused call overwrites it with null.
  EXPECT_EQ(cuCtxGetCurrent(&current), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(current, nullptr);
  CUdevice device = -1;
  EXPECT_EQ(cuCtxGetDevice(&device), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_INVALID_CONTEXT);
  // Popping the dead entry lets the thread fall back to a primary context.
  EXPECT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
  int ordinal = -1;
  EXPECT_EQ(cudaGetDevice(&ordinal), cudaSuccess);
  EXPECT_EQ(ordinal, 0);
}

TEST(ContextHandles, StacksBelongToTheirThread) {
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
  // A new thread starts with an empty stack, so the context created on this thread is not current
  // there. cudaGetDevice succeeds there without making anything current.
  std::thread([] {
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    CUcontext current = reinterpret_cast<CUcontext>(1);
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, nullptr);
    // cudaSetDevice makes device 1's primary context current on that thread, and that is the
    // context CUDAContext::get(false) then returns.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, reinterpret_cast<CUcontext>(CUDAContext::get(false)));
  }).join();
  EXPECT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
}

TEST(ContextHandles, PrimaryContextCannotBeDestroyed) {
  CUcontext primary = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary, 0), CUDA_SUCCESS);
  // Destroy is refused for a primary context, yet the context stays usable: it can still be
  // pushed, queried and popped.
  EXPECT_EQ(cuCtxDestroy(primary), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cuCtxPushCurrent(primary), CUDA_SUCCESS);
  CUdevice device = -1;
  EXPECT_EQ(cuCtxGetDevice(&device), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
  // The release balances the retain above.
  EXPECT_EQ(cuDevicePrimaryCtxRelease(0), CUDA_SUCCESS);
}

TEST(ContextHandles, NullEventsAndContextsAreRefused) {
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
  // The event is non-null but fake, so that in each call the null argument is the only null one.
  // Every call is refused with CUDA_ERROR_INVALID_VALUE.
  CUevent event = reinterpret_cast<CUevent>(0x1000);
  EXPECT_EQ(cuCtxRecordEvent(context, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuCtxRecordEvent(nullptr, event), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuCtxWaitEvent(context, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuCtxWaitEvent(nullptr, event), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
}

TEST(ContextHandles, AttachThenDetachDestroys) {
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
  CUcontext attached = nullptr;
  // cuCtxAttach returns the thread's current context, which is the one just created.
  ASSERT_EQ(cuCtxAttach(&attached, 0), CUDA_SUCCESS);
  EXPECT_EQ(attached, context);
  CUcontext other = nullptr;
  ASSERT_EQ(cuCtxCreate(&other, 0, 0), CUDA_SUCCESS);
  // Detach is refused while another context is current.
  EXPECT_EQ(cuCtxDetach(context), CUDA_ERROR_INVALID_VALUE);
  // Destroying other pops it, so context becomes current again.
  ASSERT_EQ(cuCtxDestroy(other), CUDA_SUCCESS);
  // Detach now succeeds and destroys the context, so the later attach finds no current context and
  // fails.
  EXPECT_EQ(cuCtxDetach(context), CUDA_SUCCESS);
  EXPECT_FALSE(quorvane::isLiveContext(reinterpret_cast<CUDAContext*>(context)));
  EXPECT_EQ(cuCtxAttach(&attached, 0), CUDA_ERROR_INVALID_VALUE);
}

} // namespace
