// Prefetch, advice and discards without XNACK: only the flags are checked.
#include <cuda.h>
#include <cuda_runtime.h>

#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

TEST(PrefetchWithoutXnack, OnlyTheFlagsAreChecked) {
  // These tests need a context whose xnack is 0. Otherwise the prefetch calls would act on the
  // memory instead of only checking flags.
  ASSERT_EQ(LibraryContext::get(true)->xnack, 0);
  // Null pointers, zero sizes, an invalid location with id 99 and device -1 all succeed, because
  // only the flags argument is examined.
  EXPECT_EQ(cudaMemPrefetchAsync(nullptr, 0, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaMemPrefetchAsync_v2(nullptr, 0, cudaMemLocation{cudaMemLocationTypeInvalid, 99}, 0, nullptr),
            cudaSuccess);
  EXPECT_EQ(cuMemPrefetchAsync(0, 0, -1, nullptr), CUDA_SUCCESS);
  // A batch with count 0 and null arrays passes, since its flags are 0.
  EXPECT_EQ(cudaMemPrefetchBatchAsync(nullptr, nullptr, 0, nullptr, nullptr, 0, 0, nullptr), cudaSuccess);
  // Any nonzero flags value (1, 2 or 4 here) returns 1. The single runtime prefetch in SingleFlags
  // is expected to log under the cudaMemPrefetchBatchAsync name.
  const ErrorCase rows[] = {
      {"BatchFlags",
       [] { return int(cudaMemPrefetchBatchAsync(nullptr, nullptr, 0, nullptr, nullptr, 0, 1, nullptr)); }, 1,
       "[cudaMemPrefetchBatchAsync] flags != 0"},
      {"SingleFlags",
       [] {
         return int(cudaMemPrefetchAsync_v2(nullptr, 0, cudaMemLocation{cudaMemLocationTypeHost, 0}, 2, nullptr));
       },
       1, "[cudaMemPrefetchBatchAsync] flags != 0"},
      {"DriverFlags",
       [] {
         return int(cuMemPrefetchAsync_v2(0, 0, CUmemLocation{CU_MEM_LOCATION_TYPE_HOST, 0}, 1, nullptr));
       },
       1, "[cuMemPrefetchAsync_v2] flags != 0"},
      {"DiscardAndPrefetchFlags",
       [] { return int(cuMemDiscardAndPrefetchBatchAsync(nullptr, nullptr, 0, nullptr, nullptr, 0, 4, nullptr)); }, 1,
       "[cuMemDiscardAndPrefetchBatchAsync] flags != 0"},
  };
  for (const ErrorCase& row : rows) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
}

TEST(PrefetchWithoutXnack, AdviceAndDiscardsAreAccepted) {
  // Advice accepts device 99, a null range and an empty location. The discard calls accept flags
  // 1, where a prefetch would refuse them.
  EXPECT_EQ(cudaMemAdvise(nullptr, 0, cudaMemAdviseSetReadMostly, 99), cudaSuccess);
  EXPECT_EQ(cudaMemAdvise_v2(nullptr, 1, cudaMemAdviseSetAccessedBy, cudaMemLocation{}), cudaSuccess);
  EXPECT_EQ(cuMemAdvise(0, 0, CU_MEM_ADVISE_SET_READ_MOSTLY, 99), CUDA_SUCCESS);
  EXPECT_EQ(cuMemAdvise_v2(0, 0, CU_MEM_ADVISE_SET_READ_MOSTLY, CUmemLocation{}), CUDA_SUCCESS);
  EXPECT_EQ(cudaMemDiscardBatchAsync(nullptr, nullptr, 0, 1, nullptr), cudaSuccess);
  EXPECT_EQ(cuMemDiscardBatchAsync(nullptr, nullptr, 0, 1, nullptr), CUDA_SUCCESS);
}

TEST(RangeAttributes, ManagedRangesAnswerAsNeverAdvised) {
  void* managed = nullptr;
  ASSERT_EQ(cudaMallocManaged(&managed, 8192, cudaMemAttachGlobal), cudaSuccess);
  int readMostly = 5;
  // Managed memory answers 0 for read-mostly, replacing the 5. The dataSize must be exactly 4, as
  // the WrongSize row shows.
  ASSERT_EQ(cudaMemRangeGetAttribute(&readMostly, 4, cudaMemRangeAttributeReadMostly, managed, 8192), cudaSuccess);
  EXPECT_EQ(readMostly, 0);
  int accessedBy[3] = {5, 5, 5};
  int preferred = 5;
  void* data[] = {accessedBy, &preferred};
  size_t sizes[] = {sizeof accessedBy, sizeof preferred};
  CUmem_range_attribute which[] = {CU_MEM_RANGE_ATTRIBUTE_ACCESSED_BY, CU_MEM_RANGE_ATTRIBUTE_PREFERRED_LOCATION};
  // The query covers only the first 100 bytes of the 8192-byte range. Each output gets its own
  // size entry, 12 bytes and 4 bytes.
  ASSERT_EQ(cuMemRangeGetAttributes(data, sizes, which, 2, reinterpret_cast<CUdeviceptr>(managed), 100), CUDA_SUCCESS);
  // The last of the three accessed-by slots and the preferred location both read -2, meaning no
  // device.
  EXPECT_EQ(accessedBy[2], -2);
  EXPECT_EQ(preferred, -2);

  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  // Ranges must lie inside one managed allocation. Device memory fails, 8193 bytes is one byte
  // past the end, and managed+16 with SIZE_MAX would overflow the end address.
  const ErrorCase rows[] = {
      {"DeviceMemory",
       [&] { return int(cudaMemRangeGetAttribute(&readMostly, 4, cudaMemRangeAttributeReadMostly, device, 64)); }, 1,
       "[cudaMemRangeGetAttribute] the range is not inside one managed allocation"},
      {"PastTheEnd",
       [&] { return int(cudaMemRangeGetAttribute(&readMostly, 4, cudaMemRangeAttributeReadMostly, managed, 8193)); }, 1,
       "the range is not inside one managed allocation"},
      {"WrappingCount",
       [&] {
         return int(cudaMemRangeGetAttribute(&readMostly, 4, cudaMemRangeAttributeReadMostly,
                                             static_cast<char*>(managed) + 16, SIZE_MAX));
       },
       1, "the range is not inside one managed allocation"},
      {"WrongSize",
       [&] { return int(cudaMemRangeGetAttribute(&readMostly, 8, cudaMemRangeAttributeReadMostly, managed, 64)); }, 1,
       "dataSize must be 4"},
      {"NullData",
       [&] { return int(cudaMemRangeGetAttribute(nullptr, 4, cudaMemRangeAttributeReadMostly, managed, 64)); }, 1,
       "`data` is null"},
  };
  for (const ErrorCase& row : rows) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  EXPECT_EQ(cudaFree(managed), cudaSuccess);
}

} // namespace
} // namespace quorvane::test
