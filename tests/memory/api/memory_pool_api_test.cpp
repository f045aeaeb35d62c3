// Memory pools and stream-ordered allocation through both APIs: the refused
// arguments, the attribute table, access, trimming, the default and current
// pool of a device, and frees that wait for the stream.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>

#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

// The sizes are powers of two, so MiB is 1048576 bytes; block is 64 MiB, and two blocks, 128 MiB,
// are what the threshold test expects a pool to reserve for its two allocations.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t block = 64 * MiB;

// Value-initialized first, so every field of the location other than its type and id is zero.
cudaMemLocation deviceLocation(int ordinal = 0) {
  cudaMemLocation location{};
  location.type = cudaMemLocationTypeDevice;
  location.id = ordinal;
  return location;
}

// The memset zeroes every field not set here, handleTypes included, so a pool made from these
// props asks for no sharing. A maxSize of 0 is what the attribute table later reads back as 128
// GiB.
cudaMemPoolProps poolProps(std::uint64_t maxSize = 0) {
  cudaMemPoolProps props;
  std::memset(&props, 0, sizeof props);
  props.allocType = cudaMemAllocationTypePinned;
  props.location = deviceLocation();
  props.maxSize = maxSize;
  return props;
}

/// An explicit pool of device 0, destroyed at the end of the test.
struct OwnPool {
  cudaMemPool_t pool = nullptr;
  // If creation fails, pool stays null and the destructor passes null to cudaMemPoolDestroy, which
  // the DestroyNull row shows is refused with an error rather than acted on.
  explicit OwnPool(cudaMemPoolProps props = poolProps(GiB)) { cudaMemPoolCreate(&pool, &props); }
  // A test that destroys the pool itself must set pool to null first, as the current-pool test
  // does, or this destroys the same handle a second time.
  ~OwnPool() { cudaMemPoolDestroy(pool); }
  // The implicit conversion lets an OwnPool go straight into any call that takes a cudaMemPool_t.
  operator cudaMemPool_t() const { return pool; }
};

// The function-local static runs its lambda once per process, so every row that calls this gets
// the same handle of a pool that was created and then destroyed.
cudaMemPool_t destroyedPool() {
  static cudaMemPool_t made = [] {
    cudaMemPool_t pool = nullptr;
    const cudaMemPoolProps props = poolProps(GiB);
    cudaMemPoolCreate(&pool, &props);
    cudaMemPoolDestroy(pool);
    return pool;
  }();
  return made;
}

/// Destroyed while an allocation from it is still live, which keeps its
/// memory but not the pool.
cudaMemPool_t destroyedPoolInUse() {
  // Also made once per process, and the 4096-byte allocation is never freed, so the pool stays
  // destroyed while in use for every later row. An EXPECT failing inside the lambda is reported by
  // whichever test calls this first.
  static cudaMemPool_t made = [] {
    cudaMemPool_t pool = nullptr;
    const cudaMemPoolProps props = poolProps(GiB);
    cudaMemPoolCreate(&pool, &props);
    void* live = nullptr;
    EXPECT_EQ(cudaMallocFromPoolAsync(&live, 4096, pool, nullptr), cudaSuccess);
    cudaMemPoolDestroy(pool);
    return pool;
  }();
  return made;
}

// Queried afresh on each call, so the result follows any change to device 0's default pool.
cudaMemPool_t defaultPool() {
  cudaMemPool_t pool = nullptr;
  cudaDeviceGetDefaultMemPool(&pool, 0);
  return pool;
}

// Starts from poolProps(), which has maxSize 0, and lets the row change one or two fields. If
// creation succeeds anyway, -1 is returned so that it can never match the row's expected code.
int createWith(void (*change)(cudaMemPoolProps&)) {
  cudaMemPoolProps props = poolProps();
  change(props);
  cudaMemPool_t pool = nullptr;
  const int code = cudaMemPoolCreate(&pool, &props);
  return pool ? -1 : code;
}

// Each row has a name for the trace, the failing call, the code it must return and the text it
// must log. expectLoggedError reads only the log written after its own call, so the rows can run
// in any order.
std::vector<ErrorCase> errorCases() {
  return {
      {"MallocAsyncNullOutput", [] { return int(cudaMallocAsync(nullptr, 16, nullptr)); }, 1,
       "[cudaMallocAsync] `devPtr` is null"},
      {"FromPoolNullOutput", [] { return int(cudaMallocFromPoolAsync(nullptr, 16, defaultPool(), nullptr)); }, 1,
       "[cudaMallocFromPoolAsync] `devPtr` is null"},
      {"FromDestroyedPool",
       [] {
         // p starts out pointing at itself, so it is non-null; the row passes only if the refused
         // call writes null into it, and returns -1 otherwise.
         void* p = &p;
         const int code = cudaMallocFromPoolAsync(&p, 16, destroyedPool(), nullptr);
         return p ? -1 : code;
       },
       1, "[cudaMallocFromPoolAsync] Tried to allocate from a mempool that was already destroyed."},
      {"DeviceWithManaged",
       [] { return createWith([](cudaMemPoolProps& p) { p.allocType = static_cast<cudaMemAllocationType>(2); }); },
       1, "[cudaMemPoolCreate] cudaMemLocationTypeDevice can't be paired with cudaMemAllocationTypeManaged"},
      {"NumaNode",
       [] { return createWith([](cudaMemPoolProps& p) { p.location.type = cudaMemLocationTypeHostNuma; }); }, 801,
       "[cudaMemPoolCreate] Numa nodes are not supported yet"},
      {"TooLarge", [] { return createWith([](cudaMemPoolProps& p) { p.maxSize = 600 * GiB; }); }, 1,
       "[cudaMemPoolCreate] Passed maxSize should be at most 512 GiB."},
      {"PinnedHostWithIpc",
       [] {
         // A host location combined with a file-descriptor handle type asks for a shareable pinned
         // host pool.
         return createWith([](cudaMemPoolProps& p) {
           p.location.type = cudaMemLocationTypeHost;
           p.handleTypes = cudaMemHandleTypePosixFileDescriptor;
         });
       },
       1, "[cudaMemPoolCreate] IPC is not supported on a pinned host memory pool."},
      {"UnknownLocationType",
       [] { return createWith([](cudaMemPoolProps& p) { p.location.type = static_cast<cudaMemLocationType>(9); }); },
       1, "[cudaMemPoolCreate] Passed location type is invalid"},
      {"DestroyNull", [] { return int(cudaMemPoolDestroy(nullptr)); }, 1,
       "[cudaMemPoolDestroy] `cuda_mempool` is null"},
      {"DestroyDefault", [] { return int(cudaMemPoolDestroy(defaultPool())); }, 1,
       "[cudaMemPoolDestroy] Tried to destroy a default mempool."},
      {"DestroyTwice", [] { return int(cudaMemPoolDestroy(destroyedPool())); }, 1,
       "[cudaMemPoolDestroy] Tried to destroy a mempool that was already destroyed."},
      {"AttributeOfDestroyed",
       [] {
         std::uint64_t value = 0;
         // Reading the release threshold of a destroyed pool is refused with the same text that
         // trimming and setting use.
         return int(cudaMemPoolGetAttribute(destroyedPool(), cudaMemPoolAttrReleaseThreshold, &value));
       },
       1, "[cudaMemPoolGetAttribute] Tried to access a mempool that was already destroyed."},
      {"TrimDestroyed", [] { return int(cuMemPoolTrimTo(destroyedPool(), 0)); }, 1,
       "[cuMemPoolTrimTo] Tried to access a mempool that was already destroyed."},
      {"TrimDestroyedInUse", [] { return int(cuMemPoolTrimTo(destroyedPoolInUse(), 0)); }, 1,
       "[cuMemPoolTrimTo] Tried to access a mempool that was already destroyed."},
      {"SetThresholdOfDestroyedInUse",
       [] {
         std::uint64_t value = 0;
         // Even with a live allocation left in it, a destroyed pool is refused as destroyed rather
         // than kept usable.
         return int(cudaMemPoolSetAttribute(destroyedPoolInUse(), cudaMemPoolAttrReleaseThreshold, &value));
       },
       1, "[cudaMemPoolSetAttribute] Tried to access a mempool that was already destroyed."},
      {"MaxSizeOfDefault",
       [] {
         std::uint64_t value = 0;
         // Attribute 13 is the one the explicit-pool table reads back as the maximum size; the
         // default pool refuses it.
         return int(cuMemPoolGetAttribute(defaultPool(), static_cast<CUmemPool_attribute>(13), &value));
       },
       1, "[cuMemPoolGetAttribute] Only explicit memory pools can have their max pool size queried"},
      {"UnimplementedAttribute",
       [] {
         std::uint64_t value = 0;
         // This attribute is known but not served, which gives the not-implemented code rather
         // than the invalid-attribute one.
         return int(cudaMemPoolGetAttribute(defaultPool(), cudaMemPoolAttrUsedMemHigh, &value));
       },
       801, "[cudaMemPoolGetAttribute] Not implemented at the moment."},
      {"SetReusePolicy",
       [] {
         int value = 1;
         return int(cudaMemPoolSetAttribute(defaultPool(), cudaMemPoolReuseAllowOpportunistic, &value));
       },
       801, "[cudaMemPoolSetAttribute] Not implemented at the moment."},
      {"SetAttributeZero",
       [] {
         std::uint64_t value = 0;
         // Setting attribute 0 is refused as invalid, whereas the attribute test shows that
         // getting attribute 0 succeeds and leaves the value untouched.
         return int(cudaMemPoolSetAttribute(defaultPool(), static_cast<cudaMemPoolAttr>(0), &value));
       },
       1, "[cudaMemPoolSetAttribute] Invalid attribute passed."},
      {"SetAttributeNullValue",
       [] { return int(cudaMemPoolSetAttribute(defaultPool(), cudaMemPoolAttrReleaseThreshold, nullptr)); }, 1,
       "[cudaMemPoolSetAttribute] `value` is null"},
      {"AccessNullFlags",
       [] {
         cudaMemLocation location = deviceLocation();
         // The location and pool are valid here, so the null flags pointer is the only fault.
         return int(cudaMemPoolGetAccess(nullptr, defaultPool(), &location));
       },
       1, "[cudaMemPoolGetAccess] `flags` is null"},
      {"SetAccessNullDescriptors", [] { return int(cudaMemPoolSetAccess(defaultPool(), nullptr, 0)); }, 1,
       "[cudaMemPoolSetAccess] `descriptors` is null"},
      {"RevokeOtherDevice",
       [] {
         // Revoking access for another device is refused as unsupported; the access test shows
         // that granting it is accepted and changes nothing.
         const cudaMemAccessDesc descriptor{deviceLocation(1), cudaMemAccessFlagsProtNone};
         return int(cudaMemPoolSetAccess(defaultPool(), &descriptor, 1));
       },
       801, "[cudaMemPoolSetAccess] Not supported at the moment."},
      {"DefaultOfNoLocation",
       [] {
         cudaMemPool_t pool = nullptr;
         cudaMemLocation location{};
         // A zero-initialized location carries no valid type, so the driver entry point refuses it
         // under its own name.
         return int(cuMemGetDefaultMemPool(&pool, reinterpret_cast<CUmemLocation*>(&location),
                                           CU_MEM_ALLOCATION_TYPE_PINNED));
       },
       1, "[cuMemGetDefaultMemPool] Invalid memory location passed"},
      {"DefaultOfCurrentNumaNode",
       [] {
         cudaMemPool_t pool = nullptr;
         cudaMemLocation location{static_cast<cudaMemLocationType>(4), 0};
         return int(cudaMemGetDefaultMemPool(&pool, &location, cudaMemAllocationTypePinned));
       },
       1, "[cudaMemGetDefaultMemPool] Invalid memory location must be 'none' or 'HostNumaCurrent'"},
      {"SetPoolOfOtherKey",
       [] {
         // The key is compared before its location type is checked.
         cudaMemLocation location{static_cast<cudaMemLocationType>(4), 0};
         // The default pool of device 0 has a device location and pinned type, so this key cannot
         // match it.
         return int(cudaMemSetMemPool(&location, cudaMemAllocationTypePinned, defaultPool()));
       },
       1, "[cudaMemSetMemPool] The passed location and allocationType does not match that of the memoryPool"},
      {"DeviceOutOfRange",
       [] {
         cudaMemPool_t pool = nullptr;
         // The expected text includes the device count, and the logged check needs that whole
         // message as a substring.
         return int(cudaDeviceGetMemPool(&pool, 7));
       },
       101, "[cudaDeviceGetMemPool] Device ID 7 is out of range (1 devices)"},
      {"SetDeviceNullPool", [] { return int(cuDeviceSetMemPool(0, nullptr)); }, 1,
       "[cuDeviceSetMemPool] `cuda_mempool` is null"},
      {"SharingRefused",
       [] {
         cudaMemPoolPtrExportData data{};
         // Export is refused as unsupported before the null pool handle comes into play.
         return int(cudaMemPoolExportPointer(&data, nullptr));
       },
       801, "[cudaMemPoolExportPointer] Not supported at the moment."},
  };
}

// All the rows run in one test, and SCOPED_TRACE tags each failure with the row's name.
TEST(MemoryPoolApi, EachRowFailsWithItsCodeAndText) {
  for (const ErrorCase& row : errorCases()) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
}

TEST(MemoryPoolApi, DriverAllocationFailsAsTheRuntimeEntryPoint) {
  // This clears any earlier error, so that the check after the call sees only the error this call
  // sets.
  cudaGetLastError();
  // The driver allocation logs under the runtime name cudaMallocAsync and sets the runtime's last
  // error as well. The empty name serves only as the row label.
  expectLoggedError({"", [] { return int(cuMemAllocAsync(nullptr, 16, nullptr)); }, 1,
                     "[cudaMallocAsync] `devPtr` is null"});
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(MemoryPoolApi, AttributesOfAnExplicitPool) {
  // With maxSize 0, the pool reads back the 128 GiB default. A 1-byte allocation on the legacy
  // stream gives the used and reserved figures that the table expects.
  OwnPool pool(poolProps(0));
  void* allocation = nullptr;
  ASSERT_EQ(cudaMallocFromPoolAsync(&allocation, 1, pool, nullptr), cudaSuccess);
  const std::uint64_t one = 1;
  // The setter takes a void pointer, hence the const_cast. A threshold of 1 byte reads back as one
  // whole 2 MiB block.
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, const_cast<std::uint64_t*>(&one)),
            cudaSuccess);
  struct Row {
    const char* name;
    int attribute;
    std::uint64_t expected;
  };
  const Row rows[] = {
      {"FollowEventDependencies", 1, 1},
      {"AllowInternalDependencies", 3, 1},
      // A small allocation takes a 2 MiB block, and the threshold is read
      // in such blocks.
      {"ThresholdInWholeMediumBlocks", 4, 2 * MiB},
      {"ReservedIsOneMediumBlock", 5, 2 * MiB},
      {"UsedIsPaddedTo512", 7, 512},
      {"AllocationType", 9, cudaMemAllocationTypePinned},
      {"LocationId", 11, 0},
      {"LocationType", 12, cudaMemLocationTypeDevice},
      {"MaxSizeDefaultsTo128GiB", 13, 128 * GiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Zeroed before each read, so that an attribute answered in four bytes still compares equal to
    // its expected value.
    std::uint64_t value = 0;
    ASSERT_EQ(cuMemPoolGetAttribute(pool, static_cast<CUmemPool_attribute>(row.attribute), &value), CUDA_SUCCESS);
    // Four-byte answers leave the upper half as it was.
    EXPECT_EQ(value, row.expected);
  }
  // Ids 0 and 15 lie outside the table: the call succeeds but writes nothing, so the sentinel 77
  // survives.
  for (int outside : {0, 15}) {
    std::uint64_t value = 77;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, static_cast<cudaMemPoolAttr>(outside), &value), cudaSuccess);
    EXPECT_EQ(value, 77u);
  }
  // Synchronizing after the free lets the free run, so the block is back in the pool before the
  // trim gives it up.
  ASSERT_EQ(cudaFreeAsync(allocation, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  // The kept block would otherwise pass to the next pool in this range.
  EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
}

// A threshold reads back in whole 2 MiB blocks; one past what blocks can
// count (the common "keep everything" of UINT64_MAX) reads back as set.
TEST(MemoryPoolApi, ReleaseThresholdReadsBackInWholeBlocks) {
  OwnPool pool(poolProps(0));
  struct Row {
    const char* name;
    std::uint64_t set;
    std::uint64_t expected;
  };
  // A threshold rounds up to whole 2 MiB blocks: 3 MiB is 1.5 blocks, so it becomes 2 blocks, or 4
  // MiB. 1<<63 is already a whole number of blocks, and any value whose round-up would pass
  // UINT64_MAX reads back as UINT64_MAX.
  const Row rows[] = {
      {"NoneKept", 0, 0},
      {"OneBlock", 2 * MiB, 2 * MiB},
      {"PartOfABlockIsAWholeOne", 3 * MiB, 4 * MiB},
      {"AllTheLargestBlockCountHolds", std::uint64_t{1} << 63, std::uint64_t{1} << 63},
      {"EverythingKept", UINT64_MAX, UINT64_MAX},
      {"JustPastTheLargestWholeBlock", UINT64_MAX - MiB, UINT64_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t value = row.set;
    ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &value), cudaSuccess);
    // Cleared between the set and the get, so the check sees only what the getter wrote.
    value = 0;
    ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &value), cudaSuccess);
    EXPECT_EQ(value, row.expected);
  }
}

TEST(MemoryPoolApi, AccessIsReadWriteForThePoolsOwnDeviceOnly) {
  // The pool belongs to device 0, so device 0 is its own device and device 1 is the other one.
  OwnPool pool;
  cudaMemLocation own = deviceLocation(0), other = deviceLocation(1);
  // The starting value is neither ReadWrite nor None, so each check proves that the call wrote the
  // flags.
  auto flags = static_cast<cudaMemAccessFlags>(9);
  ASSERT_EQ(cudaMemPoolGetAccess(&flags, pool, &own), cudaSuccess);
  EXPECT_EQ(flags, cudaMemAccessFlagsProtReadWrite);
  ASSERT_EQ(cudaMemPoolGetAccess(&flags, pool, &other), cudaSuccess);
  EXPECT_EQ(flags, cudaMemAccessFlagsProtNone);
  // Granting is accepted and changes nothing; so is naming the own device.
  const cudaMemAccessDesc descriptors[] = {{other, cudaMemAccessFlagsProtReadWrite}, {own, cudaMemAccessFlagsProtNone}};
  // Both descriptors together are accepted; the read-back of the other device still shows no
  // access.
  EXPECT_EQ(cudaMemPoolSetAccess(pool, descriptors, 2), cudaSuccess);
  ASSERT_EQ(cudaMemPoolGetAccess(&flags, pool, &other), cudaSuccess);
  EXPECT_EQ(flags, cudaMemAccessFlagsProtNone);
}

// Returns 0 if the query fails, while the EXPECT records the failure in the calling test.
std::uint64_t reservedBytes(cudaMemPool_t pool) {
  std::uint64_t value = 0;
  EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrReservedMemCurrent, &value), cudaSuccess);
  return value;
}

TEST(MemoryPoolApi, ThresholdKeepsFreedBlocksUntilTrimmed) {
  OwnPool pool;
  const struct {
    std::uint64_t threshold;
    std::uint64_t keptAfterFree;
  } rows[] = {{0, 0}, {2 * block, 2 * block}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.threshold);
    std::uint64_t threshold = row.threshold;
    ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
    void* a = nullptr;
    void* b = nullptr;
    // Each 64 MiB allocation reserves exactly its own size, which gives 2 * block between the two
    // allocations.
    ASSERT_EQ(cudaMallocFromPoolAsync(&a, block, pool, nullptr), cudaSuccess);
    ASSERT_EQ(cudaMallocFromPoolAsync(&b, block, pool, nullptr), cudaSuccess);
    EXPECT_EQ(reservedBytes(pool), 2 * block);
    ASSERT_EQ(cudaFreeAsync(a, nullptr), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(b, nullptr), cudaSuccess);
    // The stream-ordered frees must have run before the reserved figure can reflect them.
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(reservedBytes(pool), row.keptAfterFree);
  }
  // Trimming to 1 byte still keeps one whole 64 MiB block; only trimming to 0 gives back the last
  // one.
  ASSERT_EQ(cudaMemPoolTrimTo(pool, 1), cudaSuccess);
  EXPECT_EQ(reservedBytes(pool), block);
  ASSERT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
  EXPECT_EQ(reservedBytes(pool), 0u);
}

// Reads a pointer's pool through the driver attribute; memory from cudaMalloc gives a null pool.
cudaMemPool_t poolOfPointer(void* pointer) {
  cudaMemPool_t pool = nullptr;
  EXPECT_EQ(cuPointerGetAttribute(&pool, CU_POINTER_ATTRIBUTE_MEMPOOL_HANDLE, reinterpret_cast<CUdeviceptr>(pointer)),
            CUDA_SUCCESS);
  return pool;
}

TEST(MemoryPoolApi, StreamAllocationUsesTheDevicesCurrentPool) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  const cudaMemPool_t fallback = defaultPool();
  OwnPool own;
  struct Step {
    const char* name;
    void (*before)(cudaMemPool_t own);
    bool ownExpected;
  };
  // The steps run in order and share the pool's state. The second makes own the current pool; the
  // third destroys it, after which the device falls back to its default pool.
  const Step steps[] = {
      {"Default", [](cudaMemPool_t) {}, false},
      {"AfterSet", [](cudaMemPool_t p) { ASSERT_EQ(cudaDeviceSetMemPool(0, p), cudaSuccess); }, true},
      {"AfterDestroy", [](cudaMemPool_t p) { ASSERT_EQ(cudaMemPoolDestroy(p), cudaSuccess); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // An ASSERT inside a step returns only from that lambda, so the loop goes on to check the
    // current pool.
    step.before(own.pool);
    const cudaMemPool_t expected = step.ownExpected ? own.pool : fallback;
    cudaMemPool_t current = nullptr;
    ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
    EXPECT_EQ(current, expected);
    CUdeviceptr allocation = 0;
    // With no pool named, the driver allocation takes the device's current pool, which
    // poolOfPointer then reports.
    ASSERT_EQ(cuMemAllocAsync(&allocation, 100, stream), CUDA_SUCCESS);
    void* pointer = reinterpret_cast<void*>(allocation);
    EXPECT_EQ(poolOfPointer(pointer), expected);
    // Every stream allocation must be at least 16-byte aligned, even one of 100 bytes.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 16, 0u);
    ASSERT_EQ(cuMemFreeAsync(allocation, stream), CUDA_SUCCESS);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  }
  // The last step has already destroyed the pool, so OwnPool's destructor is given null instead.
  own.pool = nullptr;
  void* plain = nullptr;
  ASSERT_EQ(cudaMalloc(&plain, 64), cudaSuccess);
  EXPECT_EQ(poolOfPointer(plain), nullptr);
  EXPECT_EQ(cudaFree(plain), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(MemoryPoolApi, EmptyRequestsTouchNothing) {
  // The pointer first points at itself, so the check proves that a zero-size request writes null.
  void* pointer = &pointer;
  EXPECT_EQ(cudaMallocAsync(&pointer, 0, nullptr), cudaSuccess);
  EXPECT_EQ(pointer, nullptr);
  // A null pointer is not taken to the stream, but the handle must still
  // name one.
  EXPECT_EQ(cudaFreeAsync(nullptr, nullptr), cudaSuccess);
  // With a null pointer there is nothing to free, but the stream handle is still checked, and this
  // handle was never returned by any stream creation.
  EXPECT_EQ(cudaFreeAsync(nullptr, reinterpret_cast<cudaStream_t>(0x10)), cudaErrorInvalidResourceHandle);
  // This clears the refusal's last error so that it cannot leak into a later test.
  cudaGetLastError();
}

// The free waits for whatever a new operation on the stream would wait for:
// the stream's own work and, for a blocking stream, the legacy stream's.
TEST(MemoryPoolApi, FreeWaitsForEarlierWorkOfTheStream) {
  const struct {
    const char* name;
    unsigned flags;
    bool blockLegacy;
  } rows[] = {{"OwnWork", cudaStreamNonBlocking, false}, {"LegacyStreamWork", cudaStreamDefault, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, row.flags), cudaSuccess);
    void* first = nullptr;
    ASSERT_EQ(cudaMallocAsync(&first, 4096, stream), cudaSuccess);
    StreamBlock block;
    // The held host function keeps the free enqueued after it waiting until the release.
    ASSERT_EQ(cudaLaunchHostFunc(row.blockLegacy ? nullptr : stream, StreamBlock::wait, &block), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(first, stream), cudaSuccess);
    // The blocked work may still use the memory: it is neither freed nor
    // handed out again.
    EXPECT_TRUE(isRecorded(first));
    void* second = nullptr;
    ASSERT_EQ(cudaMallocAsync(&second, 4096, stream), cudaSuccess);
    // The first block is still owed to the blocked work, so the second allocation must get a
    // different address.
    EXPECT_NE(second, first);
    block.release.set_value();
    // Synchronizing after the release also ensures the host function has finished before block
    // goes out of scope.
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_FALSE(isRecorded(first));
    ASSERT_EQ(cudaFreeAsync(second, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

// A stream-ordered free the registry can refuse is refused by the call. It
// used to return success and fail the stream when the free ran: every later
// synchronize, query and copy of that stream then failed with its text, and
// no later work ran.
TEST(MemoryPoolApi, RefusedStreamOrderedFreesLeaveTheStreamWorking) {
  // Static, so the memory is made once and the rows share it. The static int's address was never
  // allocated through the runtime.
  static OrdinaryMemory memory;
  static int notAllocation;
  struct Row {
    const char* name;
    /// The refused free of `pending`, a live allocation whose own
    /// stream-ordered free waits on the blocked stream.
    std::function<int(void* pending, cudaStream_t stream)> call;
    std::string logged;
  };
  // The last row's text has no "[api]" prefix, so expectLoggedError looks for it only as a plain
  // substring.
  const Row rows[] = {
      {"NonExistent", [](void*, cudaStream_t stream) { return int(cudaFreeAsync(&notAllocation, stream)); },
       "[cudaFreeAsync] Attempt to free non-existent allocation " + hex(&notAllocation)},
      {"AlreadyFreed", [](void*, cudaStream_t stream) { return int(cudaFreeAsync(memory.freed, stream)); },
       "[cudaFreeAsync] Attempt to free non-existent allocation " + hex(memory.freed)},
      {"Interior",
       [](void*, cudaStream_t stream) { return int(cudaFreeAsync(static_cast<char*>(memory.device) + 64, stream)); },
       "[cudaFreeAsync] Attempt to free allocation using pointer " + hex(static_cast<char*>(memory.device) + 64) +
           " which is not at the start of the allocation"},
      {"PinnedHost", [](void*, cudaStream_t stream) { return int(cudaFreeAsync(memory.pinned, stream)); },
       "[cudaFreeAsync] Attempt to free pinned memory at " + hex(memory.pinned) + " instead of unpinning it"},
      {"EnqueuedTwice", [](void* pending, cudaStream_t stream) { return int(cudaFreeAsync(pending, stream)); },
       "whose free is already enqueued"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    void* pending = nullptr;
    // pending's free is enqueued behind the held host function, so it is still waiting when the
    // refused call arrives; the EnqueuedTwice row depends on this.
    ASSERT_EQ(cudaMallocAsync(&pending, 4096, stream), cudaSuccess);
    StreamBlock block;
    ASSERT_EQ(cudaLaunchHostFunc(stream, StreamBlock::wait, &block), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(pending, stream), cudaSuccess);
    // The refused call returns invalid value and sets the last error, which the next check reads
    // and clears.
    expectLoggedError({row.name, [&] { return row.call(pending, stream); }, cudaErrorInvalidValue, row.logged});
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    // Released only after the refused call, so the refusal happens while the stream is still held.
    block.release.set_value();

    // The stream runs its later work and reports nothing of the refusal.
    unsigned char bytes[64] = {};
    // The memset and copy-back show that later work runs. The fill byte is checked at both ends of
    // the 64 bytes.
    ASSERT_EQ(cudaMemsetAsync(memory.device, 0x3C, sizeof bytes, stream), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(bytes, memory.device, sizeof bytes, cudaMemcpyDeviceToHost, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
    EXPECT_EQ(bytes[0], 0x3C);
    EXPECT_EQ(bytes[63], 0x3C);
    // The free enqueued earlier ran after the release, even though a refused free of the same
    // pointer came in between.
    EXPECT_FALSE(isRecorded(pending)) << "the enqueued free ran";
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
  // None of the refused frees removed the records of ordinary device or registered pinned memory.
  EXPECT_TRUE(isRecorded(memory.device));
  EXPECT_TRUE(isRecorded(memory.pinned));
}

// A captured allocation becomes an allocation node placed by the graph's
// memory plan (its address is known at once), the free a free node; every
// launch of the graph allocates, fills, copies out and frees again.
TEST(MemoryPoolApi, CapturedAllocationAndFreeBecomeGraphMemoryNodes) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  constexpr std::size_t size = 4096;
  unsigned char* host = nullptr;
  ASSERT_EQ(cudaMallocHost(&host, size), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed), cudaSuccess);
  void* pointer = nullptr;
  // Under capture, the allocation returns its address at once, so later captured calls can use it.
  ASSERT_EQ(cudaMallocAsync(&pointer, size, stream), cudaSuccess);
  EXPECT_NE(pointer, nullptr);
  EXPECT_EQ(cudaMemsetAsync(pointer, 0x5A, size, stream), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(host, pointer, size, cudaMemcpyDeviceToHost, stream), cudaSuccess);
  static int notGraphMemory;
  // Memory that is not an allocation of the graph is refused during capture without ending the
  // capture, and the refusal's last error is cleared next.
  EXPECT_EQ(cudaFreeAsync(&notGraphMemory, stream), cudaErrorInvalidValue) << "no allocation of the graph";
  cudaGetLastError();
  EXPECT_EQ(cudaFreeAsync(pointer, stream), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);

  std::size_t count = 0;
  ASSERT_EQ(cudaGraphGetNodes(graph, nullptr, &count), cudaSuccess);
  // The four nodes are the allocation, memset, copy and free.
  ASSERT_EQ(count, 4u) << "the refused free left no node";
  cudaGraphNode_t root = nullptr;
  // There is room for one root, which must be the allocation node, since the other three depend on
  // it.
  std::size_t roots = 1;
  ASSERT_EQ(cudaGraphGetRootNodes(graph, &root, &roots), cudaSuccess);
  cudaGraphNodeType type{};
  ASSERT_EQ(cudaGraphNodeGetType(root, &type), cudaSuccess);
  EXPECT_EQ(type, cudaGraphNodeTypeMemAlloc);
  cudaMemAllocNodeParams params{};
  ASSERT_EQ(cudaGraphMemAllocNodeGetParams(root, &params), cudaSuccess);
  EXPECT_EQ(params.dptr, pointer);
  EXPECT_EQ(params.bytesize, size);

  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  // The host buffer is zeroed before each launch, so each check proves that this launch filled and
  // copied the memory.
  for (int launch = 0; launch < 3; ++launch) {
    std::memset(host, 0, size);
    ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess) << launch;
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << launch;
    EXPECT_EQ(host[0], 0x5A) << launch;
    EXPECT_EQ(host[size - 1], 0x5A) << launch;
  }
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(host), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// Captured, launched and destroyed in a loop, graphs with memory nodes used
// to run out of memory after 51 rounds of 256 MiB (their commits stayed) and
// out of address space at the 256th graph (each kept 4 GiB). Every other
// round leaves its allocation to a stream-ordered free outside the graph,
// which a second such free may not take again.
TEST(MemoryPoolApi, GraphsWithMemoryNodesMadeInALoopGiveTheirMemoryBack) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  // 260 rounds of 256 MiB each come to 65 GiB over the loop, far more than any one round holds.
  constexpr std::size_t size = 256 * MiB;
  for (int round = 0; round < 260; ++round) {
    // Even rounds free inside the graph. Odd rounds leave the allocation live after the graph is
    // destroyed and free it on the stream.
    const bool freedInGraph = round % 2 == 0;
    ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeRelaxed), cudaSuccess);
    void* pointer = nullptr;
    ASSERT_EQ(cudaMallocAsync(&pointer, size, stream), cudaSuccess) << round;
    // Only the first 4096 bytes are set, and memset uses just the low byte of round.
    ASSERT_EQ(cudaMemsetAsync(pointer, round, 4096, stream), cudaSuccess);
    if (freedInGraph) {
      ASSERT_EQ(cudaFreeAsync(pointer, stream), cudaSuccess);
    }
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess) << round;
    ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess) << round;
    // The executable graph and the graph are destroyed while the launch may still be running; the
    // work stays ordered on the stream.
    ASSERT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    if (!freedInGraph) {
      // Once, the free waits behind a held host function, so that it is
      // still enqueued when the second free comes.
      StreamBlock block;
      if (round == 1) {
        ASSERT_EQ(cudaLaunchHostFunc(stream, StreamBlock::wait, &block), cudaSuccess);
      }
      // The memory came from a graph node but is freed by an ordinary stream-ordered free.
      ASSERT_EQ(cudaFreeAsync(pointer, stream), cudaSuccess) << round;
      if (round == 1) {
        // The first free is still held behind the host function, so this second free of the same
        // pointer is refused as already enqueued.
        expectLoggedError({"FreedTwice", [&] { return int(cudaFreeAsync(pointer, stream)); }, cudaErrorInvalidValue,
                           "[cudaFreeAsync] Attempt to free allocation " + hex(pointer) +
                               " whose free is already enqueued"});
        cudaGetLastError();
        block.release.set_value();
      }
    }
    // Synchronizing each round lets every free run before the next round allocates another 256
    // MiB.
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << round;
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

} // namespace
} // namespace quorvane::test
