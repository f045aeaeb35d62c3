// A program that allocates device memory until cudaMalloc fails and then
// frees it all can use that memory again: for other sizes, for the code and
// arguments of a kernel used for the first time, for one large allocation.
// Freed blocks stay with the allocator that had them (or with a pool whose
// release threshold keeps them), and an allocation that finds the driver out
// of memory takes them back from every allocator.
// A device reset gives them back to the driver. Each row runs in a process
// of its own, on a small simulated GPU.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime_api.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hsakmt/memory.h"
#include "subprocess.h"

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr const char* rowVariable = "QUORVANE_EXHAUSTION_ROW";

struct Row {
  const char* name;
  const char* topology;
  /// The blocks allocated until cudaMalloc fails, then freed.
  std::size_t blockMiB;
  /// The blocks of the second round: another allocator's size class.
  std::size_t otherBlockMiB;
  /// One allocation of the largest class afterwards.
  std::size_t largeMiB;
  /// VELDO_ALLOC_OOM_GC; null leaves the default.
  const char* collect;
  /// The first blocks come from a memory pool that keeps what is freed.
  bool fromAPool = false;
};

const Row rows[] = {
    {"OneGiBIn1MiBBlocks", "gpu name=gfx90a mem=1G", 1, 16, 200, nullptr},
    {"OneGiBIn4MiBBlocks", "gpu name=gfx90a mem=1G", 4, 1, 200, nullptr},
    {"OneGiBIn16MiBBlocks", "gpu name=gfx90a mem=1G", 16, 1, 200, nullptr},
    {"QuarterGiBIn1MiBBlocks", "gpu name=gfx90a mem=256M", 1, 16, 128, nullptr},
    {"QuarterGiBIn16MiBBlocks", "gpu name=gfx90a mem=256M", 16, 1, 128, nullptr},
    // The literal setting: freed blocks stay out of other allocators' reach
    // until the device is reset.
    {"WithoutCollection", "gpu name=gfx90a mem=1G", 16, 1, 200, "0"},
    {"OneGiBFromAPoolThatKeepsItsBlocks", "gpu name=gfx90a mem=1G", 16, 1, 200, nullptr, true},
};

/// The simulated GPU's node, as the kernel driver numbers it (node 0 is the
/// CPU).
constexpr HSAuint32 gpuNode = 1;

/// What the kernel driver has left on the GPU.
std::size_t driverFreeBytes() {
  HSAuint64 bytes = 0;
  EXPECT_EQ(hsaKmtAvailableMemory(gpuNode, &bytes), HSAKMT_STATUS_SUCCESS);
  return bytes;
}

/// Allocates blocks of `blockBytes` (from `pool` when given) until the
/// allocation fails with out of memory; returns them.
std::vector<void*> allocateUntilFull(std::size_t blockBytes, cudaMemPool_t pool = nullptr) {
  std::vector<void*> blocks;
  for (;;) {
    void* block = nullptr;
    const cudaError_t result =
        pool ? cudaMallocFromPoolAsync(&block, blockBytes, pool, nullptr) : cudaMalloc(&block, blockBytes);
    if (result != cudaSuccess) {
      EXPECT_EQ(result, cudaErrorMemoryAllocation);
      EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
      return blocks;
    }
    blocks.push_back(block);
  }
}

void freeAll(const std::vector<void*>& blocks, bool inStreamOrder = false) {
  for (void* block : blocks) EXPECT_EQ(inStreamOrder ? cudaFreeAsync(block, nullptr) : cudaFree(block), cudaSuccess);
  if (inStreamOrder) EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
}

/// A pool on device 0 whose release threshold keeps every freed block.
cudaMemPool_t createKeepingPool() {
  cudaMemPoolProps props{};
  props.allocType = cudaMemAllocationTypePinned;
  props.location.type = cudaMemLocationTypeDevice;
  props.location.id = 0;
  cudaMemPool_t pool = nullptr;
  EXPECT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
  std::uint64_t threshold = UINT64_MAX;
  EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
  return pool;
}

/// A device-to-device copy by the device library's copy kernel, whose code
/// and arguments go to the device at its first use; checks the bytes.
cudaError_t copyByKernel() {
  constexpr std::size_t bytes = 2 * MiB;
  void* from = nullptr;
  void* to = nullptr;
  if (cudaError_t result = cudaMalloc(&from, bytes); result != cudaSuccess) return result;
  if (cudaError_t result = cudaMalloc(&to, bytes); result != cudaSuccess) {
    cudaFree(from);
    return result;
  }
  std::vector<std::uint8_t> sent(bytes), received(bytes, 0);
  for (std::size_t i = 0; i < bytes; ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + 1);
  cudaError_t result = cudaMemcpy(from, sent.data(), bytes, cudaMemcpyHostToDevice);
  if (result == cudaSuccess) result = cudaMemcpy(to, from, bytes, cudaMemcpyDeviceToDevice);
  if (result == cudaSuccess) result = cudaMemcpy(received.data(), to, bytes, cudaMemcpyDeviceToHost);
  if (result == cudaSuccess) EXPECT_EQ(received, sent) << "the copy kernel moved the wrong bytes";
  cudaFree(from);
  cudaFree(to);
  return result;
}

cudaError_t allocateLarge(std::size_t bytes) {
  void* block = nullptr;
  const cudaError_t result = cudaMalloc(&block, bytes);
  if (result == cudaSuccess) EXPECT_EQ(cudaFree(block), cudaSuccess);
  return result;
}

void runRow(const Row& row) {
  const bool collects = !row.collect || std::strcmp(row.collect, "0") != 0;
  // Sets the device up.
  std::size_t reportedFree = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&reportedFree, &total), cudaSuccess);
  const std::size_t driverFreeAtStart = driverFreeBytes();

  cudaMemPool_t pool = row.fromAPool ? createKeepingPool() : nullptr;
  const std::vector<void*> first = allocateUntilFull(row.blockMiB * MiB, pool);
  const std::size_t firstBytes = first.size() * row.blockMiB * MiB;
  ASSERT_GT(firstBytes, driverFreeAtStart / 2) << "the device's memory ran out early";
  freeAll(first, pool != nullptr);
  ASSERT_EQ(cudaMemGetInfo(&reportedFree, &total), cudaSuccess);
  // What a pool keeps is not free.
  if (!pool) EXPECT_GE(reportedFree, firstBytes) << "freed memory is not reported free";

  const cudaError_t expected = collects ? cudaSuccess : cudaErrorMemoryAllocation;
  EXPECT_EQ(copyByKernel(), expected) << "a kernel's first launch";
  EXPECT_EQ(allocateLarge(row.largeMiB * MiB), expected) << "a large allocation";
  cudaGetLastError();
  if (collects) {
    // Blocks of another size class: what is reported free is there.
    ASSERT_EQ(cudaMemGetInfo(&reportedFree, &total), cudaSuccess);
    const std::vector<void*> second = allocateUntilFull(row.otherBlockMiB * MiB);
    EXPECT_GE(second.size() * row.otherBlockMiB * MiB + row.otherBlockMiB * MiB + 4 * MiB, reportedFree)
        << second.size() << " blocks of " << row.otherBlockMiB << " MiB";
    freeAll(second);
  }

  // A reset gives the freed blocks back to the driver, and the device works.
  if (pool) EXPECT_EQ(cudaMemPoolDestroy(pool), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_GE(driverFreeBytes(), driverFreeAtStart) << "the reset kept memory from the driver";
  EXPECT_EQ(copyByKernel(), cudaSuccess) << "a kernel after the reset";
  EXPECT_EQ(allocateLarge(row.largeMiB * MiB), cudaSuccess) << "a large allocation after the reset";
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

QUORVANE_CHILD_TEST(DeviceMemoryExhaustionChild, RunsItsRow) {
  const char* name = std::getenv(rowVariable);
  ASSERT_NE(name, nullptr) << "the parent names the row";
  for (const Row& row : rows)
    if (name == std::string(row.name)) return runRow(row);
  FAIL() << "no row " << name;
}

TEST(DeviceMemoryExhaustion, FreedMemoryCanBeAllocatedAgain) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<std::string, std::string>> set{{rowVariable, row.name}, {"QVSIM_TOPOLOGY", row.topology}};
    std::vector<std::string> unset;
    if (row.collect)
      set.emplace_back("VELDO_ALLOC_OOM_GC", row.collect);
    else
      unset.emplace_back("VELDO_ALLOC_OOM_GC");
    quorvane::testing::expectChildPassed(
        quorvane::testing::runSelf("DeviceMemoryExhaustionChild.RunsItsRow", set, unset));
  }
}

} // namespace
