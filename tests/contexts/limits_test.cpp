// Context limits: the printf FIFO size and the limits that are refused or
// accepted without effect; the fixed configuration answers.
// The deprecated thread-limit and shared-memory entry points are under test.
#define CUDA_NO_DEPRECATED_WARNINGS
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstring>

#include <string>

#include <ostream>

#include <gtest/gtest.h>

#include "context/cuda_context.h"
#include "context/device.h"
#include "context/printf_buffer.h"
#include "host_context_services.h"

namespace {

using quorvane::CUDAContext;

enum class Op { Get, Set };

// One call to make and the result it must return, plus the printf FIFO size expected afterwards,
// which shows whether a refused call left the ring alone.
struct LimitCase {
  const char* name;
  Op op;
  // A plain int, so values outside the enum, such as -1, 7 and 9, can be cast to CUlimit.
  int limit;
  size_t value;
  CUresult expected;
  /// The printf FIFO size read back afterwards.
  size_t printfSize;
};

// Lets gtest name a case by its name rather than print its bytes.
void PrintTo(const LimitCase& testCase, std::ostream* out) { *out << testCase.name; }

// The size read back is 136 << log2Capacity, so this default is 136 << 15, a ring of 32768
// records.
constexpr size_t defaultSize = 4456448;

// The expected printf sizes follow 136 bytes per record, with ceil(value / 128) records rounded up
// to a power of two. So 128 gives one record, 136 bytes; 129 needs two, 272 bytes; and 1048576
// needs 8192, 1114112 bytes. 2^30 bytes is the largest request; anything above it is refused and
// keeps the default ring. A request of zero leaves no ring.
const LimitCase limitCases[] = {
    {"GetStackSizeNotImplemented", Op::Get, 0, 0, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"GetL2GranularityNotImplemented", Op::Get, 5, 0, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"GetUnknownLimit", Op::Get, 7, 0, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"GetNegativeLimit", Op::Get, -1, 0, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"SetL2GranularityAccepted", Op::Set, 5, 64, CUDA_SUCCESS, defaultSize},
    {"SetPersistingL2Accepted", Op::Set, 6, 64, CUDA_SUCCESS, defaultSize},
    {"SetHeapSizeNotImplemented", Op::Set, 2, 64, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"SetUnknownLimit", Op::Set, 9, 64, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"PrintfOneRecord", Op::Set, 1, 128, CUDA_SUCCESS, 136},
    {"PrintfTwoRecords", Op::Set, 1, 129, CUDA_SUCCESS, 272},
    {"PrintfOneMebibyte", Op::Set, 1, 1048576, CUDA_SUCCESS, 1114112},
    {"PrintfZeroLeavesNoRing", Op::Set, 1, 0, CUDA_SUCCESS, 0},
    {"PrintfBeyondThirtyOneBits", Op::Set, 1, size_t(1) << 31, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"PrintfJustAboveLargest", Op::Set, 1, (size_t(1) << 30) + 1, CUDA_ERROR_INVALID_VALUE, defaultSize},
    {"PrintfHugeRequest", Op::Set, 1, ~size_t(0), CUDA_ERROR_INVALID_VALUE, defaultSize},
};

class LimitTest : public ::testing::TestWithParam<LimitCase> {
protected:
  // Each test gets a fresh context, made current by cuCtxCreate, and TearDown destroys it, so no
  // resize outlives its test.
  void SetUp() override { ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS); }
  void TearDown() override { EXPECT_EQ(cuCtxDestroy(context), CUDA_SUCCESS); }

  // Under the host services the header lives in host memory, so a memcpy from its address reads
  // what device code would see.
  quorvane::PrintfRingHeader ringHeader() const {
    quorvane::PrintfRingHeader header;
    auto* owner = reinterpret_cast<CUDAContext*>(context);
    std::memcpy(&header, reinterpret_cast<const void*>(owner->printfHeaderAddress()), sizeof(header));
    return header;
  }

  CUcontext context = nullptr;
};

TEST_P(LimitTest, GetsAndSets) {
  const LimitCase& testCase = GetParam();
  size_t value = 0;
  CUresult result = testCase.op == Op::Get ? cuCtxGetLimit(&value, static_cast<CUlimit>(testCase.limit))
                                           : cuCtxSetLimit(static_cast<CUlimit>(testCase.limit), testCase.value);
  EXPECT_EQ(result, testCase.expected);
  // Starts non-zero, so a get that wrote nothing cannot pass the case that expects 0.
  size_t printfSize = 1;
  ASSERT_EQ(cuCtxGetLimit(&printfSize, CU_LIMIT_PRINTF_FIFO_SIZE), CUDA_SUCCESS);
  EXPECT_EQ(printfSize, testCase.printfSize);
  // The size read back is always the ring that exists.
  quorvane::PrintfRingHeader header = ringHeader();
  // A buffer exists exactly when the reported size is non-zero.
  EXPECT_EQ(header.buffer != 0, printfSize != 0);
  if (header.buffer) {
    EXPECT_EQ(size_t(136) << header.log2Capacity, printfSize);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LimitTest, ::testing::ValuesIn(limitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LimitTest, SameSizeEmptiesTheRingInPlace) {
  quorvane::PrintfRingHeader before = ringHeader();
  // Marks the first 136-byte record, so emptying the ring shows up as a zero.
  std::memset(reinterpret_cast<void*>(before.buffer), 0x5A, 136);
  ASSERT_EQ(cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, defaultSize), CUDA_SUCCESS);
  quorvane::PrintfRingHeader after = ringHeader();
  EXPECT_EQ(after.buffer, before.buffer);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(after.buffer)[0], 0);
}

// The capacity word of the header is the device's to write: a same-size
// resize empties only a ring whose capacity the host could have made.
TEST_F(LimitTest, SameSizeDoesNotTrustTheDevicesCapacity) {
  struct Case {
    const char* name;
    std::uint32_t log2Capacity;
  };
  // 24 is one above the largest capacity the host makes (2^23 records), 40 is far beyond it, and
  // 255 shifts past the 32-bit word. In each case the set must succeed and leave the same buffer.
  const Case cases[] = {{"JustAboveTheLargest", 24}, {"Huge", 40}, {"ShiftPastTheWord", 255}};
  auto* owner = reinterpret_cast<CUDAContext*>(context);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvane::PrintfRingHeader header = ringHeader();
    const std::uint32_t own = header.log2Capacity;
    header.log2Capacity = c.log2Capacity;
    std::memcpy(reinterpret_cast<void*>(owner->printfHeaderAddress()), &header, sizeof(header));
    EXPECT_EQ(cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, defaultSize), CUDA_SUCCESS);
    EXPECT_EQ(ringHeader().buffer, header.buffer);
    // Writes the real capacity back, so the next case and TearDown start from a header the host
    // wrote.
    header.log2Capacity = own;
    std::memcpy(reinterpret_cast<void*>(owner->printfHeaderAddress()), &header, sizeof(header));
  }
}

TEST_F(LimitTest, FailedAllocationKeepsTheOldRing) {
  quorvane::PrintfRingHeader before = ringHeader();
  // The next allocation throws. Resizing to 4096 needs a new ring, so the set fails with
  // out-of-memory, and the old buffer and the default size must both remain.
  quorvane::test::hostServices().failAllocation(1);
  EXPECT_EQ(cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, 4096), CUDA_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(ringHeader().buffer, before.buffer);
  size_t size = 0;
  ASSERT_EQ(cuCtxGetLimit(&size, CU_LIMIT_PRINTF_FIFO_SIZE), CUDA_SUCCESS);
  EXPECT_EQ(size, defaultSize);
}

TEST(LimitEntryPoints, RuntimeNamesAndFixedAnswers) {
  size_t value = 0;
  EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitPrintfFifoSize), cudaErrorInvalidValue);
  EXPECT_EQ(cudaThreadGetLimit(&value, cudaLimitPrintfFifoSize), cudaSuccess);
  cudaSharedMemConfig config{};
  EXPECT_EQ(cudaDeviceGetSharedMemConfig(&config), cudaSuccess);
  EXPECT_EQ(config, cudaSharedMemBankSizeFourByte);
  EXPECT_EQ(cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(3)), cudaErrorInvalidValue);
  // Clears the error left by the refused set, so the last error checked next can only come from
  // the driver call in between.
  cudaGetLastError();
  EXPECT_EQ(cuCtxGetSharedMemConfig(nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  // Null outputs are accepted here.
  EXPECT_EQ(cudaDeviceGetStreamPriorityRange(nullptr, nullptr), cudaSuccess);
  cudaFuncCache cache = cudaFuncCachePreferL1;
  EXPECT_EQ(cudaDeviceGetCacheConfig(&cache), cudaSuccess);
  EXPECT_EQ(cache, cudaFuncCachePreferNone);
  CUexecAffinityParam affinity{};
  // Type 1 is refused as unsupported, while the SM count type answers with a positive count.
  EXPECT_EQ(cuCtxGetExecAffinity(&affinity, static_cast<CUexecAffinityType>(1)), CUDA_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(cuCtxGetExecAffinity(&affinity, CU_EXEC_AFFINITY_TYPE_SM_COUNT), CUDA_SUCCESS);
  EXPECT_GT(affinity.param.smCount.val, 0u);
}

} // namespace
