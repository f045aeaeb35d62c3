// Prefetch batches with XNACK on: their checks, and the prefetch itself in
// stream order.
#include <cuda.h>
#include <cuda_runtime.h>

#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

// Four 4096-byte ranges. The starts {0, 2, 2} give location 0 to ranges 0–1 and location 2 to
// ranges 2–3. Location 1's start equals the next start, so it covers no range.
struct Batch {
  void* pointers[4];
  size_t sizes[4] = {4096, 4096, 4096, 4096};
  cudaMemLocation locations[3] = {
      {cudaMemLocationTypeHost, 0}, {cudaMemLocationTypeDevice, 0}, {cudaMemLocationTypeHost, 0}};
  size_t starts[3] = {0, 2, 2};
  // The defaults pass all four ranges and all three locations, with flags 0 and the default
  // stream.
  int run(size_t count = 4, size_t locationCount = 3) {
    return cudaMemPrefetchBatchAsync(pointers, sizes, count, locations, starts, locationCount, 0, nullptr);
  }
};

class PrefetchWithXnack : public ::testing::Test {
protected:
  void SetUp() override {
    // These tests need xnack to be 1. The fixture splits one 16 KiB managed allocation into the
    // four page ranges of the batch.
    ASSERT_EQ(LibraryContext::get(true)->xnack, 1);
    ASSERT_EQ(cudaMallocManaged(&managed, 4 * 4096, cudaMemAttachGlobal), cudaSuccess);
    for (int i = 0; i < 4; ++i) batch.pointers[i] = static_cast<char*>(managed) + i * 4096;
  }
  void TearDown() override { EXPECT_EQ(cudaFree(managed), cudaSuccess); }
  void* managed = nullptr;
  Batch batch;
};

// The batch moves pages to host and device 0. Then page 0 goes to device 0 and back to the host
// (-1), all on the default stream.
TEST_F(PrefetchWithXnack, RangesMoveInStreamOrder) {
  // The middle location covers no range and is skipped.
  ASSERT_EQ(batch.run(), cudaSuccess);
  EXPECT_EQ(cudaMemPrefetchAsync(managed, 4096, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cuMemPrefetchAsync(reinterpret_cast<CUdeviceptr>(managed), 4096, -1, nullptr), CUDA_SUCCESS);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // The host write after the synchronize touches page 0 once its prefetches have finished.
  static_cast<char*>(managed)[0] = 1;
}

TEST_F(PrefetchWithXnack, BatchChecks) {
  int devices = 0;
  ASSERT_EQ(cudaGetDeviceCount(&devices), cudaSuccess);
  struct Row {
    const char* name;
    void (*change)(Batch&, int devices);
    int code;
    const char* logged;
  };
  const Row rows[] = {
      {"NotIncreasing", [](Batch& b, int) { b.starts[1] = 3, b.starts[2] = 1; }, 1,
       "prefetchLocIdxs is not monotonically increasing"},
      {"IndexAtCount", [](Batch& b, int) { b.starts[2] = 4; }, 1, "prefetchLocIdxs contains a value >= count"},
      {"FirstIndexNotZero", [](Batch& b, int) { b.starts[0] = 1; }, 1, "[cudaMemPrefetchBatchAsync] "},
      {"NullRange", [](Batch& b, int) { b.pointers[3] = nullptr; }, 1, "dptrs contains nullptr"},
      {"EmptyRange", [](Batch& b, int) { b.sizes[1] = 0; }, 1, "sizes contains nullptr"},
      {"InvalidLocation", [](Batch& b, int) { b.locations[2].type = cudaMemLocationTypeInvalid; }, 801,
       "prefetchLocs contains cudaMemLocationTypeInvalid"},
      {"DeviceOutOfRange",
       [](Batch& b, int devices) {
         // The ordinal equal to the device count is one past the last valid one.
         b.locations[0] = {cudaMemLocationTypeDevice, devices};
       },
       101, "Device ID 1 is out of range (1 devices)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row edits its own copy, so one change never leaks into the next row.
    Batch changed = batch;
    row.change(changed, devices);
    expectLoggedError({row.name, [&] { return changed.run(); }, row.code, row.logged});
  }
  Batch emptySpan = batch;
  // An out-of-range device on location 1 passes, because that location covers no range.
  emptySpan.locations[1] = {cudaMemLocationTypeDevice, devices};
  EXPECT_EQ(emptySpan.run(), cudaSuccess) << "a location that covers no range is not checked";

  // count must be nonzero and at least the number of locations. For example, 2 ranges with 3
  // locations fails.
  const ErrorCase counts[] = {
      {"CountZero", [&] { return batch.run(0, 3); }, 1, "count == 0"},
      {"NoLocations", [&] { return batch.run(4, 0); }, 1, "numPrefetchLocs == 0"},
      {"FewerRanges", [&] { return batch.run(2, 3); }, 1, "count < numPrefetchLocs"},
      {"NullSizes",
       [&] {
         return int(
             cudaMemPrefetchBatchAsync(batch.pointers, nullptr, 4, batch.locations, batch.starts, 3, 0, nullptr));
       },
       1, "`sizes` is null"},
  };
  for (const ErrorCase& row : counts) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
  // Drains whatever the successful batch above queued.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

} // namespace
} // namespace quorvane::test
