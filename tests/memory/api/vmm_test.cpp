// Virtual memory management through the driver entry points: the reference
// counts of physical-allocation handles over sequences of maps, retains,
// unmaps and releases (the memory and its data live exactly as long as a
// reference does), reservations, unmaps over several mappings, counts kept
// by many threads at once, and the answers that do not depend on memory.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>

#include "memory_api_test_support.h"
#include "vmm_test_support.h"

namespace quorvane::test {
namespace {

// Every size and offset in these tests is a multiple of this value, and
// AccessAndGranularityAnswerAlike expects the reported granularity to equal it.
constexpr std::size_t page = 4096;

// The switch below counts Map and Retain as adding one reference each, and Release and Unmap as
// removing one each.
enum class Step { Map, Retain, Release, Unmap };

// A named row of steps, run against one freshly created handle that is mapped at the start of the
// shared reservation.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

/// The memory and the handle are alive while maps and retains outnumber
/// unmaps and releases, counting the creator's reference.
const Sequence sequences[] = {
    {"CreateRelease", {Step::Release}},
    {"MapReleaseUnmap", {Step::Map, Step::Release, Step::Unmap}},
    {"MapUnmapRelease", {Step::Map, Step::Unmap, Step::Release}},
    {"MapTwiceReleaseEarlyUnmapLast", {Step::Map, Step::Map, Step::Release, Step::Unmap, Step::Unmap}},
    {"RetainOutlivesEveryMapping",
     {Step::Map, Step::Map, Step::Retain, Step::Unmap, Step::Release, Step::Unmap, Step::Release}},
    {"RetainThenUnmapBeforeRelease", {Step::Map, Step::Retain, Step::Release, Step::Unmap, Step::Release}},
};

// Each word is the seed times a fixed multiplier plus the word's index, in wrapping 32-bit
// arithmetic. Different seeds therefore give different pages, and neighbouring words differ by
// one.
std::array<std::uint32_t, page / 4> pattern(std::uint32_t seed) {
  std::array<std::uint32_t, page / 4> words;
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = seed * 2654435761u + static_cast<std::uint32_t>(i);
  return words;
}

/// Reads the mapping back and compares it with what was written.
void expectHolds(CUdeviceptr at, const std::array<std::uint32_t, page / 4>& written) {
  std::array<std::uint32_t, page / 4> read{};
  // Because an ASSERT inside this void helper returns only from the helper, a failed copy still
  // lets the caller's test continue.
  ASSERT_EQ(cudaMemcpy(read.data(), pointer(at), page, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(read, written);
}

// Every row reuses the first page of one reservation, so a row must bring its handle's count to
// zero before the next row maps there again.
TEST(VirtualMemory, MemoryLivesAsLongAsTheLastReference) {
  const CUdeviceptr at = reserve(4 * page);
  std::uint32_t seed = 1;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    CUmemGenericAllocationHandle handle = createHandle(page);
    // This mirrors the expected reference count and starts at 1 for the reference cuMemCreate
    // gives the creator.
    std::uint64_t count = 1;
    // Data is written only after the first Map, since before that no memory sits behind the
    // address.
    bool written = false;
    const auto data = pattern(seed++);
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      SCOPED_TRACE(i);
      switch (sequence.steps[i]) {
      case Step::Map: ASSERT_EQ(cuMemMap(at, page, 0, handle, 0), CUDA_SUCCESS); ++count; break;
      case Step::Retain: {
        CUmemGenericAllocationHandle found = 0;
        // The lookup uses an address 100 bytes into the mapping rather than its start, and it must
        // return the same handle with one more reference.
        ASSERT_EQ(cuMemRetainAllocationHandle(&found, pointer(at + 100)), CUDA_SUCCESS);
        EXPECT_EQ(found, handle);
        ++count;
        break;
      }
      case Step::Release: ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS); --count; break;
      case Step::Unmap: ASSERT_EQ(cuMemUnmap(at, page), CUDA_SUCCESS); --count; break;
      }
      // Later maps of the same handle reach the same memory, so the data written after the first
      // Map must still read back after later steps.
      if (!written && sequence.steps[i] == Step::Map) {
        ASSERT_EQ(cudaMemcpy(pointer(at), data.data(), page, cudaMemcpyHostToDevice), cudaSuccess);
        written = true;
      }
      // At zero the handle is gone, and references() cannot be asked about a handle that is not
      // alive, so only the freed memory is checked here.
      if (count == 0) {
        EXPECT_FALSE(isRecorded(pointer(at))) << "the last reference frees the memory";
        continue;
      }
      // Take MapTwiceReleaseEarlyUnmapLast: the count goes 1, 2, 3, then 2 after the Release, so
      // the memory and its data must survive the creator's release.
      EXPECT_EQ(references(handle), count);
      EXPECT_EQ(isRecorded(pointer(at)), written);
      if (written) expectHolds(at, data);
    }
    ASSERT_EQ(count, 0u) << "a row must end with its handle gone";
  }
  // Freeing the reservation succeeds only once no mapping is left in it, so this also proves every
  // row unmapped.
  EXPECT_EQ(cuMemAddressFree(at, 4 * page), CUDA_SUCCESS) << "no mapping is left in the reservation";
}

// The mapping occupies pages 1 and 2 of a four-page reservation, so range queries must answer with
// the mapping's bounds rather than the reservation's.
TEST(VirtualMemory, MappedRangeAnswersPointerQueries) {
  const CUdeviceptr at = reserve(4 * page);
  CUmemGenericAllocationHandle handle = mappedHandle(at + page, 2 * page);
  CUmemorytype type{};
  int ordinal = -1;
  CUdeviceptr start = 0;
  size_t size = 0;
  EXPECT_EQ(cuPointerGetAttribute(&type, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, at + page + 8), CUDA_SUCCESS);
  EXPECT_EQ(type, CU_MEMORYTYPE_DEVICE);
  EXPECT_EQ(cuPointerGetAttribute(&ordinal, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL, at + page + 8), CUDA_SUCCESS);
  EXPECT_EQ(ordinal, 0);
  // The address lies in the mapping's second page, and the answer must be start at + page with
  // size 2 * page.
  EXPECT_EQ(cuMemGetAddressRange_v2(&start, &size, at + 2 * page), CUDA_SUCCESS);
  EXPECT_EQ(start, at + page);
  EXPECT_EQ(size, 2 * page);

  CUmemAllocationProp prop{};
  ASSERT_EQ(cuMemGetAllocationPropertiesFromHandle(&prop, handle), CUDA_SUCCESS);
  const CUmemAllocationProp created = deviceProperties();
  // Both structs are value-initialised, so a byte comparison covers every field, including the
  // ones deviceProperties leaves unset.
  EXPECT_EQ(std::memcmp(&prop, &created, sizeof prop), 0) << "the properties the handle was created with";

  // Release happens before unmap, so the mapping alone keeps the memory until the unmap.
  ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS);
  ASSERT_EQ(cuMemUnmap(at + page, 2 * page), CUDA_SUCCESS);
  EXPECT_EQ(cuMemAddressFree(at, 4 * page), CUDA_SUCCESS);
}

TEST(VirtualMemory, UnmapWalksConsecutiveMappings) {
  const CUdeviceptr at = reserve(8 * page);
  const CUmemGenericAllocationHandle first = mappedHandle(at, 2 * page);
  const CUmemGenericAllocationHandle second = mappedHandle(at + 2 * page, page);
  const CUmemGenericAllocationHandle third = mappedHandle(at + 3 * page, page);
  // After these releases each mapping holds the only reference to its handle, so unmapping it
  // deletes the handle.
  for (CUmemGenericAllocationHandle handle : {first, second, third}) ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS);

  // One call, each pass freeing a mapping whose handle it deletes, then
  // advancing by that mapping's size.
  ASSERT_EQ(cuMemUnmap(at, 3 * page), CUDA_SUCCESS);
  // The first pass frees the two-page mapping and advances to at + 2 * page. The second frees the
  // one-page mapping and stops at at + 3 * page, which leaves the third mapping in place.
  EXPECT_FALSE(isRecorded(pointer(at)));
  EXPECT_FALSE(isRecorded(pointer(at + 2 * page)));
  EXPECT_TRUE(isRecorded(pointer(at + 3 * page)));

  // A later pass that fails leaves the earlier ones done.
  const CUmemGenericAllocationHandle fourth = mappedHandle(at, page);
  // Releasing here makes the unmap below the last reference to the fourth handle.
  ASSERT_EQ(cuMemRelease(fourth), CUDA_SUCCESS);
  // The first pass frees the page at `at`. The next pass starts at at + page, which holds nothing,
  // so the call fails.
  EXPECT_EQ(cuMemUnmap(at, 2 * page), CUDA_ERROR_INVALID_VALUE) << "the second page holds no mapping";
  EXPECT_FALSE(isRecorded(pointer(at)));
  // The third mapping still has to be removed by itself before the reservation can be freed.
  ASSERT_EQ(cuMemUnmap(at + 3 * page, page), CUDA_SUCCESS);
  EXPECT_EQ(cuMemAddressFree(at, 8 * page), CUDA_SUCCESS);
}

// Mappings that follow each other in one reservation are one range to copies
// and fills, which used to refuse any range crossing from one to the next
// as running past the end of its allocation. A gap still ends the range.
TEST(VirtualMemory, CopiesAndFillsCrossMappingsThatFollowEachOther) {
  // Pages 0-1 and 2 mapped, 3 a gap, 4 mapped.
  const CUdeviceptr at = reserve(8 * page);
  // Mappings of 2, 1 and 1 pages sit at pages 0, 2 and 4.
  std::vector<CUmemGenericAllocationHandle> handles = {mappedHandle(at, 2 * page), mappedHandle(at + 2 * page, page),
                                                       mappedHandle(at + 4 * page, page)};
  void* device = nullptr;
  // This plain device buffer receives the device-to-device copy that reads across the mapping
  // boundary.
  ASSERT_EQ(cudaMalloc(&device, 3 * page), cudaSuccess);
  std::vector<std::uint8_t> host(3 * page);
  // Each byte is i * 7 + 1 truncated to 8 bits, so a shifted or misplaced copy changes the result.
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::vector<std::uint8_t> expected = host;
  // The one-page fill from page + 100 crosses the boundary at 2 * page between the first and
  // second mappings.
  std::memset(expected.data() + page + 100, 0x7E, page);
  // The driver fill writes 4 words of 0x5A5A5A5A from 2 * page - 8, which makes 16 bytes of 0x5A
  // straddling the same boundary.
  std::memset(expected.data() + 2 * page - 8, 0x5A, 16);

  // Each call returns its result as an int, so runtime and driver codes sit in one table.
  struct Row {
    const char* name;
    std::function<int()> call;
    int code;
  };
  // Order matters. The device copy-out must follow both fills so the device buffer matches
  // expected. The two failing rows come last and must leave pages 0 to 2 unchanged. FillIntoTheGap
  // covers pages 2 and 3, and CopyOutOverTheGap covers pages 1 to 3; page 3 is the gap in both.
  const Row rows[] = {
      {"CopyInAcrossAll", [&] { return int(cudaMemcpy(pointer(at), host.data(), 3 * page, cudaMemcpyHostToDevice)); },
       cudaSuccess},
      {"FillAcross", [&] { return int(cudaMemset(pointer(at + page + 100), 0x7E, page)); }, cudaSuccess},
      {"DriverFillAcross", [&] { return int(cuMemsetD32Async(at + 2 * page - 8, 0x5A5A5A5A, 4, nullptr)); },
       CUDA_SUCCESS},
      {"DeviceCopyOutAcross",
       [&] { return int(cudaMemcpy(device, pointer(at), 3 * page, cudaMemcpyDeviceToDevice)); }, cudaSuccess},
      {"FillIntoTheGap", [&] { return int(cudaMemset(pointer(at + 2 * page), 0, 2 * page)); },
       cudaErrorInvalidValue},
      {"CopyOutOverTheGap",
       [&] { return int(cudaMemcpy(host.data(), pointer(at + page), 3 * page, cudaMemcpyDeviceToHost)); },
       cudaErrorInvalidValue},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.code) << row.name;
  // This clears the error the failing runtime calls recorded, so later runtime calls are judged on
  // their own result.
  cudaGetLastError();
  // The driver fill is asynchronous on the null stream, so it has to finish before the pages are
  // read back.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<std::uint8_t> read(3 * page);
  ASSERT_EQ(cudaMemcpy(read.data(), pointer(at), 3 * page, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(read, expected);
  ASSERT_EQ(cudaMemcpy(read.data(), device, 3 * page, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(read, expected) << "the device copy read across the mappings";

  ASSERT_EQ(cudaFree(device), cudaSuccess);
  for (CUmemGenericAllocationHandle handle : handles) ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS);
  // A single unmap can walk the first two adjacent mappings. Page 4 needs its own call, because
  // the gap at page 3 would fail a longer one.
  ASSERT_EQ(cuMemUnmap(at, 3 * page), CUDA_SUCCESS);
  ASSERT_EQ(cuMemUnmap(at + 4 * page, page), CUDA_SUCCESS);
  EXPECT_EQ(cuMemAddressFree(at, 8 * page), CUDA_SUCCESS);
}

TEST(VirtualMemory, ReservationsTakeWholePagesAndKeepTheirRequestedSize) {
  // The starting value is non-zero, so the check below shows the call wrote 0.
  CUdeviceptr empty = 1;
  ASSERT_EQ(cuMemAddressReserve(&empty, 0, 0, 0, 0), CUDA_SUCCESS);
  EXPECT_EQ(empty, 0u) << "size 0 reserves nothing";
  // Alignments 0, 1 and one page must all give a page-aligned start.
  for (std::size_t alignment : {std::size_t{0}, std::size_t{1}, page}) {
    CUdeviceptr at = 0;
    ASSERT_EQ(cuMemAddressReserve(&at, page, alignment, 0, 0), CUDA_SUCCESS);
    EXPECT_EQ(at % page, 0u);
    ASSERT_EQ(cuMemAddressFree(at, page), CUDA_SUCCESS);
  }

  // A 1000-byte request takes the whole page for placement, yet freeing it must use the requested
  // 1000 bytes and not the page size.
  const CUdeviceptr at = reserve(1000);
  CUdeviceptr again = 0;
  EXPECT_NE(cuMemAddressReserve(&again, page, 0, at, 0), CUDA_SUCCESS) << "the whole page is taken";
  EXPECT_EQ(cuMemAddressFree(at, page), CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cuMemAddressFree(at, 1000), CUDA_SUCCESS);
  // After the free, a fixed-address reservation at the same place must succeed and return exactly
  // that address.
  ASSERT_EQ(cuMemAddressReserve(&again, page, 0, at, 0), CUDA_SUCCESS) << "freed, the same range can be had";
  EXPECT_EQ(again, at);
  EXPECT_EQ(cuMemAddressFree(again, page), CUDA_SUCCESS);
}

TEST(VirtualMemory, ReservationHoldingAMappingIsFreedOnlyOnceTheMappingGoes) {
  const CUdeviceptr at = reserve(8 * page);
  const CUmemGenericAllocationHandle handle = mappedHandle(at + 4 * page, page);
  // Freeing fails while the mapping is present, and the reservation stays in place.
  ASSERT_EQ(cuMemAddressFree(at, 8 * page), CUDA_ERROR_INVALID_VALUE);
  // Still reserved: the range cannot be taken again over the live memory.
  CUdeviceptr over = 0;
  EXPECT_NE(cuMemAddressReserve(&over, page, 0, at + 4 * page, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuMemUnmap(at + 4 * page, page), CUDA_SUCCESS);
  // The creator's reference still holds the memory after the unmap, so freeing the reservation
  // keeps failing until the release.
  EXPECT_EQ(cuMemAddressFree(at, 8 * page), CUDA_ERROR_INVALID_VALUE) << "the handle still holds the memory";
  ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS);
  EXPECT_EQ(cuMemAddressFree(at, 8 * page), CUDA_SUCCESS);
}

TEST(VirtualMemory, FailedMapLeavesTheHandleUnmapped) {
  const CUdeviceptr at = reserve(2 * page);
  const CUdeviceptr elsewhere = reserve(page);
  CUmemGenericAllocationHandle handle = createHandle(page);
  // Below the reservation area: never inside a reservation.
  EXPECT_EQ(cuMemMap(0x100000000000 - page, page, 0, handle, 0), CUDA_ERROR_INVALID_VALUE);
  // Two pages starting at the reservation's second page run past its end.
  EXPECT_EQ(cuMemMap(at + page, 2 * page, 0, handle, 0), CUDA_ERROR_INVALID_VALUE);
  // Neither failed map added a reference.
  EXPECT_EQ(references(handle), 1u);
  // Unmapped, the handle may still go anywhere.
  ASSERT_EQ(cuMemMap(at, page, 0, handle, 0), CUDA_SUCCESS);
  EXPECT_EQ(references(handle), 2u);
  // A handle mapped at one place is refused a mapping at another place. Mapping it again at the
  // same place, as the sequences do, succeeds.
  EXPECT_EQ(cuMemMap(elsewhere, page, 0, handle, 0), CUDA_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(cuMemUnmap(at, page), CUDA_SUCCESS);
  ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS);
  EXPECT_EQ(cuMemAddressFree(at, 2 * page), CUDA_SUCCESS);
  EXPECT_EQ(cuMemAddressFree(elsewhere, page), CUDA_SUCCESS);
}

TEST(VirtualMemory, ImportedNullHandleMapsNothing) {
  CUmemGenericAllocationHandle imported = 1;
  int fd = 0;
  EXPECT_EQ(cuMemImportFromShareableHandle(&imported, &fd, CU_MEM_HANDLE_TYPE_POSIX_FILE_DESCRIPTOR),
            CUDA_ERROR_NOT_SUPPORTED);
  const CUdeviceptr at = reserve(page);
  // Whatever value the failed import leaves in imported, mapping it must fail and record nothing.
  EXPECT_EQ(cuMemMap(at, page, 0, imported, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_FALSE(isRecorded(pointer(at)));
  EXPECT_EQ(cuMemAddressFree(at, page), CUDA_SUCCESS);
}

// Each of 8 threads runs 2000 rounds. A round adds two references (retain and map) and removes two
// (unmap and release), so the count must end at 2: the creator's reference plus the original
// mapping.
TEST(VirtualMemory, ReferencesTakenOnManyThreadsBalance) {
  const CUdeviceptr at = reserve(page);
  const CUmemGenericAllocationHandle handle = mappedHandle(at, page);
  constexpr int threads = 8;
  constexpr int rounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        CUmemGenericAllocationHandle found = 0;
        if (cuMemRetainAllocationHandle(&found, pointer(at)) != CUDA_SUCCESS ||
            cuMemMap(at, page, 0, found, 0) != CUDA_SUCCESS || cuMemUnmap(at, page) != CUDA_SUCCESS ||
            cuMemRelease(found) != CUDA_SUCCESS)
          return void(failures.fetch_add(1));
      }
    });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(references(handle), 2u);
  ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS);
  // The original mapping still holds the memory after the creator's release, and unmapping it
  // frees the memory.
  EXPECT_TRUE(isRecorded(pointer(at)));
  ASSERT_EQ(cuMemUnmap(at, page), CUDA_SUCCESS);
  EXPECT_FALSE(isRecorded(pointer(at)));
  EXPECT_EQ(cuMemAddressFree(at, page), CUDA_SUCCESS);
}

// Each round uses a new handle whose first map is raced by 8 threads. Every map must succeed and
// the count must reach 1 + 8 = 9.
TEST(VirtualMemory, FirstMapsOnManyThreadsCommitOnce) {
  const CUdeviceptr at = reserve(page);
  constexpr int threads = 8;
  // Rounds, since the threads meet in the first map only now and then.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const CUmemGenericAllocationHandle handle = createHandle(page);
    std::vector<std::thread> workers;
    std::vector<CUresult> results(threads);
    // The latch lets all threads leave arrive_and_wait together, which makes their maps overlap as
    // closely as possible.
    std::latch start(threads);
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        start.arrive_and_wait();
        results[t] = cuMemMap(at, page, 0, handle, 0);
      });
    for (std::thread& worker : workers) worker.join();
    for (CUresult result : results) EXPECT_EQ(result, CUDA_SUCCESS);
    ASSERT_EQ(references(handle), 1u + threads);
    // Each unmap drops one of the 8 mapping references. Together with the release, this frees the
    // memory.
    for (int t = 0; t < threads; ++t) ASSERT_EQ(cuMemUnmap(at, page), CUDA_SUCCESS);
    ASSERT_EQ(cuMemRelease(handle), CUDA_SUCCESS);
    EXPECT_FALSE(isRecorded(pointer(at)));
  }
  EXPECT_EQ(cuMemAddressFree(at, page), CUDA_SUCCESS);
}

TEST(VirtualMemory, AccessAndGranularityAnswerAlike) {
  const CUmemAllocationProp device = deviceProperties();
  // The granularity must be one page both with the device properties and with no properties.
  for (const CUmemAllocationProp* prop : {&device, static_cast<const CUmemAllocationProp*>(nullptr)})
    for (CUmemAllocationGranularity_flags option : {CU_MEM_ALLOC_GRANULARITY_MINIMUM,
                                                     CU_MEM_ALLOC_GRANULARITY_RECOMMENDED}) {
      size_t granularity = 0;
      ASSERT_EQ(cuMemGetAllocationGranularity(&granularity, prop, option), CUDA_SUCCESS);
      EXPECT_EQ(granularity, page);
    }
  // Neither address is reserved by this test, and both must report read-write access.
  for (CUdeviceptr address : {CUdeviceptr{0}, CUdeviceptr{0x100000000000}}) {
    unsigned long long flags = 0;
    ASSERT_EQ(cuMemGetAccess(&flags, nullptr, address), CUDA_SUCCESS);
    EXPECT_EQ(flags, static_cast<unsigned long long>(CU_MEM_ACCESS_FLAGS_PROT_READWRITE));
  }
  // A call with a zero count and no descriptors succeeds.
  EXPECT_EQ(cuMemSetAccess(0, 0, nullptr, 0), CUDA_SUCCESS);
}

} // namespace
} // namespace quorvane::test
