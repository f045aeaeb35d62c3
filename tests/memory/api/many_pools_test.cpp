// Many memory pools at once, as a program with a pool per thread or per
// stream makes them, through both APIs: each pool serves allocations whose
// bytes arrive, the memory information answers between the creations, and
// destroyed pools give everything back. The test runs on a 16 GiB and on a
// 1 GiB GPU (CMakeLists.txt); the memory sizes come from the simulated
// platform, not from the runtime.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <qvsim/control.h>

#include "hsakmt/memory.h"

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
/// Pools commit allocations up to 32 MiB in 2 MiB blocks, as CUDA's pools
/// do, and larger ones in the large class's 64 MiB blocks.
constexpr std::size_t mediumBlock = 2 * MiB;
constexpr std::size_t largeBlock = 64 * MiB;
constexpr int poolCount = 100;

/// The pool entry points of one API; allocation and free are stream
/// ordered on the legacy stream.
struct PoolApi {
  const char* name;
  int (*create)(cudaMemPool_t* pool, const cudaMemPoolProps& props);
  int (*allocate)(void** pointer, std::size_t size, cudaMemPool_t pool);
  int (*free)(void* pointer);
  int (*destroy)(cudaMemPool_t pool);
  int (*memoryInfo)(std::size_t* free, std::size_t* total);
};

const PoolApi apis[] = {
    {"Runtime", [](cudaMemPool_t* pool, const cudaMemPoolProps& props) { return int(cudaMemPoolCreate(pool, &props)); },
     [](void** pointer, std::size_t size, cudaMemPool_t pool) {
       return int(cudaMallocFromPoolAsync(pointer, size, pool, nullptr));
     },
     [](void* pointer) { return int(cudaFreeAsync(pointer, nullptr)); },
     [](cudaMemPool_t pool) { return int(cudaMemPoolDestroy(pool)); },
     [](std::size_t* free, std::size_t* total) { return int(cudaMemGetInfo(free, total)); }},
    {"Driver",
     [](cudaMemPool_t* pool, const cudaMemPoolProps& props) {
       CUmemPoolProps driverProps;
       static_assert(sizeof driverProps == sizeof props);
       std::memcpy(&driverProps, &props, sizeof props);
       return int(cuMemPoolCreate(reinterpret_cast<CUmemoryPool*>(pool), &driverProps));
     },
     [](void** pointer, std::size_t size, cudaMemPool_t pool) {
       CUdeviceptr address = 0;
       const int result = cuMemAllocFromPoolAsync(&address, size, pool, nullptr);
       *pointer = reinterpret_cast<void*>(address);
       return result;
     },
     [](void* pointer) { return int(cuMemFreeAsync(reinterpret_cast<CUdeviceptr>(pointer), nullptr)); },
     [](cudaMemPool_t pool) { return int(cuMemPoolDestroy(pool)); },
     [](std::size_t* free, std::size_t* total) { return int(cuMemGetInfo(free, total)); }},
};

/// The simulated GPU's node, as the kernel driver numbers it.
constexpr HSAuint32 gpuNode = 1;

/// What the kernel driver has left on the GPU.
std::size_t driverFreeBytes() {
  HSAuint64 bytes = 0;
  EXPECT_EQ(hsaKmtAvailableMemory(gpuNode, &bytes), HSAKMT_STATUS_SUCCESS);
  return bytes;
}

cudaMemPoolProps devicePoolProps() {
  cudaMemPoolProps props;
  std::memset(&props, 0, sizeof props);
  props.allocType = cudaMemAllocationTypePinned;
  props.location.type = cudaMemLocationTypeDevice;
  props.location.id = 0;
  return props;
}

/// The free bytes the API reports, checked against the platform: the
/// frame buffer's size as the total, at least what the driver has left as
/// free.
std::size_t checkedFreeBytes(const PoolApi& api) {
  std::size_t free = 0, total = 0;
  EXPECT_EQ(api.memoryInfo(&free, &total), 0);
  EXPECT_EQ(total, qvsimGpu(0)->memorySize);
  EXPECT_GE(free, driverFreeBytes());
  EXPECT_LE(free, total);
  return free;
}

/// Fills the allocation with `value` on the device and reads it back.
void expectBytesArrive(void* pointer, std::size_t size, int value) {
  ASSERT_EQ(cudaMemsetAsync(pointer, value, size, nullptr), cudaSuccess);
  std::vector<unsigned char> bytes(size);
  ASSERT_EQ(cudaMemcpy(bytes.data(), pointer, size, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(bytes.front(), static_cast<unsigned char>(value));
  EXPECT_EQ(bytes.back(), static_cast<unsigned char>(value));
}

void freeInStreamOrder(const PoolApi& api, void* pointer) {
  EXPECT_EQ(api.free(pointer), 0);
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
}

/// The pools a row made and the allocations it keeps from them, freed and
/// destroyed when the row ends, also after a failed assertion, so that the
/// next row starts afresh.
struct PoolSet {
  explicit PoolSet(const PoolApi& api) : api(api) {}
  PoolSet(const PoolSet&) = delete;
  PoolSet& operator=(const PoolSet&) = delete;
  ~PoolSet() { release(); }

  /// True when every free and destroy succeeded.
  bool release() {
    bool succeeded = true;
    for (void* pointer : kept) succeeded &= api.free(pointer) == 0;
    succeeded &= cudaStreamSynchronize(nullptr) == cudaSuccess;
    for (cudaMemPool_t pool : pools) succeeded &= api.destroy(pool) == 0;
    kept.clear();
    pools.clear();
    return succeeded;
  }

  const PoolApi& api;
  std::vector<cudaMemPool_t> pools;
  std::vector<void*> kept;
};

/// How many of the pools keep the allocation they first serve; the others
/// free it at once.
struct KeepingRow {
  const char* name;
  int keptPools;
};

const KeepingRow keepingRows[] = {
    {"FirstEightKeepTheirAllocation", 8},
    // A pool per stream, each holding a small allocation for the program's
    // life: 100 such pools fit in a 1 GiB GPU's memory.
    {"EveryPoolKeepsItsAllocation", poolCount},
};

// Each new pool takes its first block when it first serves: a 2 MiB block
// for 1 MiB, taken from the driver or from the blocks the device's
// allocators keep, never more. It keeps that allocation or frees it as the
// row says. Then every pool serves once more.
void serveFromManyPools(const PoolApi& api, const KeepingRow& row) {
  // The fill kernel and what copies of this size stage through come at
  // their first use.
  void* warmUp = nullptr;
  ASSERT_EQ(cudaMalloc(&warmUp, MiB), cudaSuccess);
  expectBytesArrive(warmUp, MiB, 1);
  ASSERT_EQ(cudaFree(warmUp), cudaSuccess);
  const std::size_t freeAtStart = checkedFreeBytes(api);

  const cudaMemPoolProps props = devicePoolProps();
  PoolSet set(api);
  for (int i = 0; i < poolCount; ++i) {
    SCOPED_TRACE(i);
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(api.create(&pool, props), 0);
    set.pools.push_back(pool);
    const std::size_t freeBefore = checkedFreeBytes(api);
    const std::size_t driverBefore = driverFreeBytes();
    void* pointer = nullptr;
    ASSERT_EQ(api.allocate(&pointer, MiB, pool), 0);
    EXPECT_LE(driverBefore, driverFreeBytes() + mediumBlock) << "the pool took more than one 2 MiB block";
    expectBytesArrive(pointer, MiB, i);
    if (i < row.keptPools) {
      set.kept.push_back(pointer);
      EXPECT_LE(checkedFreeBytes(api), freeBefore - mediumBlock);
    } else {
      freeInStreamOrder(api, pointer);
    }
  }
  for (int i = 0; i < poolCount; ++i) {
    SCOPED_TRACE(i);
    void* pointer = nullptr;
    ASSERT_EQ(api.allocate(&pointer, 4096, set.pools[i]), 0);
    expectBytesArrive(pointer, 4096, i + 1);
    freeInStreamOrder(api, pointer);
  }
  EXPECT_TRUE(set.release());
  EXPECT_GE(checkedFreeBytes(api), freeAtStart) << "destroyed pools kept memory";
}

TEST(ManyMemoryPools, ServeAllocationsWithMemoryInformationBetweenCreations) {
  for (const PoolApi& api : apis) {
    for (const KeepingRow& row : keepingRows) {
      SCOPED_TRACE(std::string(api.name) + "/" + row.name);
      serveFromManyPools(api, row);
    }
  }
}

// Created, used and destroyed over and over, pools give their address space
// and memory back each time: a program may do so for as long as it runs.
void createUseDestroy(const PoolApi& api) {
  const cudaMemPoolProps props = devicePoolProps();
  const std::size_t freeAtStart = checkedFreeBytes(api);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    PoolSet set(api);
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(api.create(&pool, props), 0);
    set.pools.push_back(pool);
    void* small = nullptr;
    void* large = nullptr;
    ASSERT_EQ(api.allocate(&small, 4096, pool), 0);
    set.kept.push_back(small);
    ASSERT_EQ(api.allocate(&large, 3 * largeBlock, pool), 0);
    set.kept.push_back(large);
    expectBytesArrive(small, 4096, round);
    expectBytesArrive(static_cast<char*>(large) + 3 * largeBlock - 4096, 4096, round + 1);
    ASSERT_TRUE(set.release());
  }
  EXPECT_GE(checkedFreeBytes(api), freeAtStart);
}

TEST(ManyMemoryPools, CreateUseDestroyRunsOnAndOn) {
  for (const PoolApi& api : apis) {
    SCOPED_TRACE(api.name);
    createUseDestroy(api);
  }
}

} // namespace
