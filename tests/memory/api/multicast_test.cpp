// The multicast entry points, which exist so that applications link: they
// check their pointer arguments, make nothing and change no output but the
// null handle of creation.
#include <cstdint>
#include <string>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>

#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

// Creation with a non-null output writes 0 over the 7 the handle held. Every later entry point
// accepts that 0 handle and returns success without acting on it.
TEST(Multicast, EntryPointsSucceedWithoutAnObject) {
  const CUmulticastObjectProp prop{1, 1 << 21, 0, 0};
  CUmemGenericAllocationHandle handle = 7;
  ASSERT_EQ(cuMulticastCreate(&handle, &prop), CUDA_SUCCESS);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(cuMulticastAddDevice(handle, 0), CUDA_SUCCESS);
  EXPECT_EQ(cuMulticastBindMem(handle, 0, 0, 0, 1 << 21, 0), CUDA_SUCCESS);
  EXPECT_EQ(cuMulticastBindAddr(handle, 0, 0, 1 << 21, 0), CUDA_SUCCESS);
  EXPECT_EQ(cuMulticastUnbind(handle, 0, 0, 1 << 21), CUDA_SUCCESS);
  // 12345 is a sentinel: the granularity query reports success but must leave its output as it
  // was, so any other value would mean it wrote something.
  size_t granularity = 12345;
  EXPECT_EQ(cuMulticastGetGranularity(&granularity, &prop, CU_MULTICAST_GRANULARITY_RECOMMENDED), CUDA_SUCCESS);
  EXPECT_EQ(granularity, 12345u) << "the output keeps what it held";
}

TEST(Multicast, PointerChecksNameTheFirstNullArgument) {
  CUmemGenericAllocationHandle handle;
  size_t granularity;
  // Each row pairs a call with return code 1 and the logged text. When both pointers are null the
  // output argument is the one named, which pins the order of the checks to argument order.
  const std::vector<ErrorCase> rows = {
      {"CreateBothNull", [] { return int(cuMulticastCreate(nullptr, nullptr)); }, 1,
       "[cuMulticastCreate] `mcHandle` is null"},
      {"CreateNullProperties", [&] { return int(cuMulticastCreate(&handle, nullptr)); }, 1,
       "[cuMulticastCreate] `prop` is null"},
      {"GranularityBothNull",
       [] { return int(cuMulticastGetGranularity(nullptr, nullptr, CU_MULTICAST_GRANULARITY_MINIMUM)); }, 1,
       "[cuMulticastGetGranularity] `granularity` is null"},
      {"GranularityNullProperties",
       [&] { return int(cuMulticastGetGranularity(&granularity, nullptr, CU_MULTICAST_GRANULARITY_MINIMUM)); }, 1,
       "[cuMulticastGetGranularity] `prop` is null"},
  };
  // Clears any last error left by earlier tests, so the final check sees only what these driver
  // calls did.
  cudaGetLastError();
  for (const ErrorCase& row : rows) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "driver failures do not become the last error";
}

} // namespace
} // namespace quorvane::test
