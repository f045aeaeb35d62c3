// The refusals of the virtual-memory entry points: code and logged text for
// each argument check, wrong kinds of memory, maps at another place than the
// first, partial unmaps, reservations still holding mappings, the shareable
// handles that are not supported, and the capture guard.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>

#include "foundation/api_error.h"
#include "foundation/capture_guard.h"
#include "memory_api_test_support.h"
#include "vmm_test_support.h"

namespace quorvane::test {
namespace {

/// Memory of each kind the rows refer to, made once.
struct Objects : OrdinaryMemory {
  /// 64 KiB with `mapped` at its start.
  CUdeviceptr reservation = reserve(16 * 4096);
  /// 16 KiB mapped as its first 8 KiB.
  CUmemGenericAllocationHandle mapped = createHandle(4 * 4096);
  // Created and never mapped here. The map rows try to place it, and each of them must fail.
  CUmemGenericAllocationHandle unmapped = createHandle(4 * 4096);
  /// Requested as 1000 bytes: a page of address space, 1000 bytes of room.
  CUdeviceptr small = reserve(1000);
  /// 64 KiB with `inner` mapped one page in.
  CUdeviceptr holder = reserve(16 * 4096);
  // Mapped one page into holder, so holder itself and the page after the mapping stay reserved but
  // empty.
  CUmemGenericAllocationHandle inner = createHandle(4096);
  // Maps during construction, so every row sees the same layout: reservation's first 8 KiB hold
  // mapped, and holder+4 KiB holds inner.
  Objects() {
    EXPECT_EQ(cuMemMap(reservation, 2 * 4096, 0, mapped, 0), CUDA_SUCCESS);
    EXPECT_EQ(cuMemMap(holder + 4096, 4096, 0, inner, 0), CUDA_SUCCESS);
  }
};

// Built once on first use and shared by every test, including the count checks after all rows have
// run.
Objects& objects() {
  static Objects made;
  return made;
}

CUdeviceptr address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Builds an expected log text with the address in the library's hex form. For example, "… mapped
// memory at " followed by the address and " instead of unmapping it".
std::string at(const char* before, CUdeviceptr address, const char* after = "") {
  return std::string(before) + hex(pointer(address)) + after;
}

int mapAt(CUdeviceptr ptr, std::size_t size, std::size_t offset, CUmemGenericAllocationHandle handle) {
  return int(cuMemMap(ptr, size, offset, handle, 0));
}

// Takes the properties by value, so a row can pass an altered copy.
int createWith(std::size_t size, CUmemAllocationProp prop, unsigned long long flags = 0) {
  CUmemGenericAllocationHandle handle;
  return int(cuMemCreate(&handle, size, &prop, flags));
}

// Always asks for 4096 bytes at no fixed address. Only the alignment and the flags vary.
int reserveWith(std::size_t alignment, unsigned long long flags) {
  CUdeviceptr start;
  return int(cuMemAddressReserve(&start, 4096, alignment, 0, flags));
}

int retainAt(CUdeviceptr addr) {
  CUmemGenericAllocationHandle handle;
  return int(cuMemRetainAllocationHandle(&handle, pointer(addr)));
}

// The rows are rebuilt on each call. Their lambdas capture the shared objects by reference and the
// plain addresses by value.
std::vector<ErrorCase> errorCases() {
  const Objects& made = objects();
  // A static gives an address that belongs to no recorded allocation and is the same on every
  // call.
  static int onStack;
  CUmemAllocationProp hostLocated = deviceProperties();
  // Only the location type differs from the device properties, so CreateOnHost fails on that
  // single check.
  hostLocated.location.type = CU_MEM_LOCATION_TYPE_HOST;
  CUmemAllocationProp untyped = deviceProperties();
  untyped.type = CU_MEM_ALLOCATION_TYPE_INVALID;
  const CUdeviceptr device = address(made.device);
  const CUdeviceptr pinned = address(made.pinned);
  const CUdeviceptr stack = address(&onStack);
  // Half-way through the 64 KiB reservation, well past the 8 KiB mapping: reserved but empty.
  const CUdeviceptr emptyPage = made.reservation + 8 * 4096;
  // Order matters. ReserveFlags passes alignment 3 yet logs the flags, so flags are checked first.
  // Alignment 3 returns 1, while 8192 returns 801. MapPastHandleEnd needs 4096 + 12289 = 16385
  // bytes of a 16384-byte handle. MapOffsetWraps would wrap past zero and is still refused.
  return {
      {"ReserveNullOutput", [] { return int(cuMemAddressReserve(nullptr, 4096, 0, 0, 0)); }, 1,
       "[cuMemAddressReserve] `ptr` is null"},
      {"ReserveFlags", [] { return reserveWith(3, 1); }, 1, "[cuMemAddressReserve] flags != 0"},
      {"ReserveAlignmentNotPowerOfTwo", [] { return reserveWith(3, 0); }, 1,
       "[cuMemAddressReserve] alignment is not a power of 2"},
      {"ReserveAlignmentTooBig", [] { return reserveWith(8192, 0); }, 801,
       "[cuMemAddressReserve] alignment is too big"},
      {"ReserveOffPage",
       [&made] {
         CUdeviceptr start;
         // 20 pages in, past the 16-page reservation, and 7 bytes off a page boundary.
         return int(cuMemAddressReserve(&start, 4096, 0, made.reservation + 20 * 4096 + 7, 0));
       },
       1, "[cuMemAddressReserve] Requested reservation address is not page aligned."},
      {"ReserveSizeMsb",
       [] {
         CUdeviceptr start;
         // SIZE_MAX has its top bit set, which the size check refuses.
         return int(cuMemAddressReserve(&start, SIZE_MAX, 0, 0, 0));
       },
       1, "[cuMemAddressReserve] Requested reservation size has size_t MSB as 1."},

      {"FreeNull", [] { return int(cuMemAddressFree(0, 4096)); }, 1, "[cuMemAddressFree] `ptr` is null"},
      {"FreeUnknown", [=] { return int(cuMemAddressFree(stack, 4096)); }, 1, "[cuMemAddressFree] ptr is unknown"},
      {"FreePinned", [=] { return int(cuMemAddressFree(pinned, 8192)); }, 1,
       "[cuMemAddressFree] ptr points to pinned memory"},
      {"FreeAllocation", [=] { return int(cuMemAddressFree(device, 4096)); }, 1,
       "[cuMemAddressFree] ptr points to allocation"},
      {"FreeMappedAtStart", [&made] { return int(cuMemAddressFree(made.reservation, 16 * 4096)); }, 1,
       "[cuMemAddressFree] ptr points to allocation"},
      {"FreePaddedSize", [&made] { return int(cuMemAddressFree(made.small, 4096)); }, 1,
       "[cuMemAddressFree] The allocation pointed to by ptr has different size from size"},
      {"FreeWhileMappedInside", [&made] { return int(cuMemAddressFree(made.holder, 16 * 4096)); }, 1,
       at("[cuMemAddressFree] Attempt to free address reservation ", made.holder, " while memory is mapped in it at ") +
           hex(pointer(made.holder + 4096))},

      {"RuntimeFreeOfMapping", [&made] { return int(cudaFree(pointer(made.reservation))); }, 1,
       at("[cudaFree] Attempt to free mapped memory at ", made.reservation, " instead of unmapping it")},
      {"DriverFreeOfMapping", [&made] { return int(cuMemFree_v2(made.holder + 4096)); }, 1,
       at("[cuMemFree] Attempt to free mapped memory at ", made.holder + 4096, " instead of unmapping it")},

      {"CreateNullOutput",
       [] {
         const CUmemAllocationProp prop = deviceProperties();
         // Valid properties, so only the null output can cause the failure.
         return int(cuMemCreate(nullptr, 4096, &prop, 0));
       },
       1, "[cuMemCreate] `handle` is null"},
      {"CreateSizeZero", [] { return createWith(0, deviceProperties()); }, 1, "[cuMemCreate] size == 0"},
      {"CreateNullProperties",
       [] {
         CUmemGenericAllocationHandle handle;
         // A null properties pointer is checked before anything in it is read.
         return int(cuMemCreate(&handle, 4096, nullptr, 0));
       },
       1, "[cuMemCreate] `prop` is null"},
      {"CreateFlags", [] { return createWith(4096, deviceProperties(), 1); }, 1, "[cuMemCreate] flags != 0"},
      {"CreateNotPinned", [=] { return createWith(4096, untyped); }, 1,
       "[cuMemCreate] prop->type != CU_MEM_ALLOCATION_TYPE_PINNED"},
      {"CreateOnHost", [=] { return createWith(4096, hostLocated); }, 1,
       "[cuMemCreate] prop->location.type != CU_MEM_LOCATION_TYPE_DEVICE"},
      {"CreateDeviceOutOfRange", [] { return createWith(4096, deviceProperties(1)); }, 101,
       "[cuMemCreate] Device ID 1 is out of range (1 devices)"},
      {"CreateNegativeDevice", [] { return createWith(4096, deviceProperties(-1)); }, 101,
       "[cuMemCreate] Device ID -1 is out of range (1 devices)"},

      {"ReleaseNull", [] { return int(cuMemRelease(0)); }, 1, "[cuMemRelease] `handle` is null"},

      {"RetainNullOutput", [&made] { return int(cuMemRetainAllocationHandle(nullptr, pointer(made.reservation))); },
       1, "[cuMemRetainAllocationHandle] `handle` is null"},
      {"RetainNullAddress", [] { return retainAt(0); }, 1, "[cuMemRetainAllocationHandle] `addr` is null"},
      {"RetainUnknown", [=] { return retainAt(stack); }, 1,
       "[cuMemRetainAllocationHandle] addr points to unknown memory"},
      {"RetainReservedPage", [=] { return retainAt(emptyPage); }, 1,
       "[cuMemRetainAllocationHandle] addr does not point into a tracked allocation"},
      {"RetainOrdinaryAllocation", [=] { return retainAt(device); }, 1,
       "[cuMemRetainAllocationHandle] addr does not point to a mapped allocation"},

      {"MapNullAddress", [&made] { return mapAt(0, 4096, 0, made.unmapped); }, 1, "[cuMemMap] `ptr` is null"},
      {"MapSizeZero", [=, &made] { return mapAt(emptyPage, 0, 0, made.unmapped); }, 1, "[cuMemMap] size == 0"},
      {"MapNullHandle", [=] { return mapAt(emptyPage, 4096, 0, 0); }, 1, "[cuMemMap] `handle` is null"},
      {"MapFlags", [=, &made] { return int(cuMemMap(emptyPage, 4096, 0, made.unmapped, 1)); }, 1,
       "[cuMemMap] flags != 0"},
      {"MapPastHandleEnd", [=, &made] { return mapAt(emptyPage, 4096, 4 * 4096 - 4095, made.unmapped); }, 1,
       "[cuMemMap] size + offset > handle->size"},
      {"MapOffsetWraps", [=, &made] { return mapAt(emptyPage, 4096, SIZE_MAX - 4095, made.unmapped); }, 1,
       "[cuMemMap] size + offset > handle->size"},
      {"RemapNewAddress", [&made] { return mapAt(made.reservation + 4 * 4096, 2 * 4096, 0, made.mapped); }, 801,
       "[cuMemMap] Cannot remap allocation to new address."},
      {"RemapNewSize", [&made] { return mapAt(made.reservation, 4096, 0, made.mapped); }, 801,
       "[cuMemMap] Cannot remap allocation to new size."},
      {"RemapNewOffset", [&made] { return mapAt(made.reservation, 2 * 4096, 4096, made.mapped); }, 801,
       "[cuMemMap] Cannot remap allocation to new offset."},
      {"MapOutsideReservation", [=, &made] { return mapAt(device, 4096, 0, made.unmapped); }, 1,
       "[cuMemMap] Cannot allocate to explicit address without prior reservation."},
      {"MapPastReservationAsRequested", [&made] { return mapAt(made.small, 4096, 0, made.unmapped); }, 1,
       "[cuMemMap] Allocation is not contained within reservation."},
      {"MapOffPage", [=, &made] { return mapAt(emptyPage + 100, 4096, 0, made.unmapped); }, 1,
       "[cuMemMap] Cannot allocate to an explicit address that is not page aligned."},
      {"MapOverAMapping", [&made] { return mapAt(made.reservation + 4096, 4096, 0, made.unmapped); }, 1,
       "[cuMemMap] Cannot allocate to explicit address where memory is already mapped."},
      {"MapOntoAMappingsStart", [&made] { return mapAt(made.holder + 4096, 4096, 0, made.unmapped); }, 1,
       "[cuMemMap] Cannot allocate to explicit address where memory is already mapped."},
      {"MapRunningIntoAMapping", [&made] { return mapAt(made.holder, 2 * 4096, 0, made.unmapped); }, 1,
       "[cuMemMap] Cannot allocate to explicit address where memory is already mapped."},

      {"UnmapNull", [] { return int(cuMemUnmap(0, 4096)); }, 1, "[cuMemUnmap] `ptr` is null"},
      {"UnmapUnknown", [=] { return int(cuMemUnmap(stack, 4096)); }, 1, "[cuMemUnmap] ptr is unknown"},
      {"UnmapReservedPage", [=] { return int(cuMemUnmap(emptyPage, 4096)); }, 1,
       "[cuMemUnmap] ptr points to an address reservation with no allocation"},
      {"UnmapPinned", [=] { return int(cuMemUnmap(pinned, 4096)); }, 1, "[cuMemUnmap] ptr points to pinned memory"},
      {"UnmapFreedRegionAddress", [&made] { return int(cuMemUnmap(address(made.freed), 64)); }, 1,
       "[cuMemUnmap] ptr does not point into a tracked allocation"},
      {"UnmapOrdinaryAllocation", [=] { return int(cuMemUnmap(device, 4096)); }, 1,
       "[cuMemUnmap] ptr does not point to a mapped allocation"},
      {"UnmapPartial", [&made] { return int(cuMemUnmap(made.reservation, 4096)); }, 1,
       "[cuMemUnmap] Cannot unmap a partial cuMemMap."},

      {"AccessNullOutput", [] { return int(cuMemGetAccess(nullptr, nullptr, 0)); }, 1,
       "[cuMemGetAccess] `flags` is null"},
      {"GranularityNullOutput",
       [] { return int(cuMemGetAllocationGranularity(nullptr, nullptr, CU_MEM_ALLOC_GRANULARITY_MINIMUM)); }, 1,
       "[cuMemGetAllocationGranularity] `granularity` is null"},
      {"PropertiesNullOutput", [&made] { return int(cuMemGetAllocationPropertiesFromHandle(nullptr, made.mapped)); },
       1, "[cuMemGetAllocationPropertiesFromHandle] `prop` is null"},
      {"PropertiesNullHandle",
       [] {
         CUmemAllocationProp prop;
         // Handle 0 is refused even though the output is valid.
         return int(cuMemGetAllocationPropertiesFromHandle(&prop, 0));
       },
       1, "[cuMemGetAllocationPropertiesFromHandle] `handle` is null"},

      {"ExportNullOutput",
       [&made] { return int(cuMemExportToShareableHandle(nullptr, made.mapped, CU_MEM_HANDLE_TYPE_FABRIC, 0)); }, 1,
       "[cuMemExportToShareableHandle] `shareableHandle` is null"},
      {"ExportNullHandle",
       [] {
         CUmemFabricHandle out;
         return int(cuMemExportToShareableHandle(&out, 0, CU_MEM_HANDLE_TYPE_FABRIC, 0));
       },
       1, "[cuMemExportToShareableHandle] `handle` is null"},
      {"ExportNotSupported",
       [&made] {
         CUmemFabricHandle out;
         // A valid, mapped handle still returns 801: no export is supported.
         return int(cuMemExportToShareableHandle(&out, made.mapped, CU_MEM_HANDLE_TYPE_FABRIC, 0));
       },
       801, "[cuMemExportToShareableHandle] Exporting allocation handles is not supported."},
      {"ImportNullOutput",
       [] {
         int fd = 3;
         // The null output is checked before the descriptor is read.
         return int(cuMemImportFromShareableHandle(nullptr, &fd, CU_MEM_HANDLE_TYPE_POSIX_FILE_DESCRIPTOR));
       },
       1, "[cuMemImportFromShareableHandle] `handle` is null"},
      {"ImportNullSource",
       [] {
         CUmemGenericAllocationHandle handle;
         return int(cuMemImportFromShareableHandle(&handle, nullptr, CU_MEM_HANDLE_TYPE_POSIX_FILE_DESCRIPTOR));
       },
       1, "[cuMemImportFromShareableHandle] `osHandle` is null"},
      {"ImportNotSupported",
       [] {
         // The handle starts at 1. The row returns -1 unless the refused import wrote 0 into it,
         // so it also checks that the output is cleared.
         CUmemGenericAllocationHandle handle = 1;
         int fd = 3;
         const int code = cuMemImportFromShareableHandle(&handle, &fd, CU_MEM_HANDLE_TYPE_POSIX_FILE_DESCRIPTOR);
         return handle == 0 ? code : -1;
       },
       801, "[cuMemImportFromShareableHandle] Importing allocation handles is not supported."},
  };
}

TEST(VirtualMemoryErrors, EachRowFailsWithItsCodeAndText) {
  for (const ErrorCase& row : errorCases()) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
}

// Runs every row again without checking its logs. It then shows that no refusal changed a
// reference count or a record.
TEST(VirtualMemoryErrors, RefusalsLeaveMappingsAndCountsAsTheyWere) {
  Objects& made = objects();
  for (const ErrorCase& row : errorCases()) row.call();
  // Created and mapped once each; no refused map or unmap changed a count.
  EXPECT_EQ(references(made.mapped), 2u);
  // unmapped has one reference from its creation, because every map attempt on it was refused.
  EXPECT_EQ(references(made.unmapped), 1u);
  EXPECT_TRUE(isRecorded(pointer(made.reservation)));
  // The reservation of small was requested as 1000 bytes and has nothing mapped, so it is not
  // recorded.
  EXPECT_FALSE(isRecorded(pointer(made.small)));
  // inner stays mapped, because both the free of holder and the map onto it were refused.
  EXPECT_TRUE(isRecorded(pointer(made.holder + 4096)));
}

TEST(VirtualMemoryErrors, DriverFailuresLeaveTheLastErrorAlone) {
  cudaGetLastError();
  // INVALID_VALUE is the driver code 1. Driver entry points log their failure but leave the
  // runtime last error alone.
  ASSERT_EQ(cuMemRelease(0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(VirtualMemoryErrors, GlobalCaptureRefusesTheGuardedEntryPoints) {
  Objects& made = objects();
  // Counts a global-mode capture as in progress. It must be decremented at 887, or later tests
  // would see an ongoing capture.
  globalModeCaptureCount.fetch_add(1);
  const std::string refused = ": disallowed due to ongoing graph capture operations";
  // Refusals return 900. The pointer check still runs before the guard, as FreeChecksPointerFirst
  // shows. The two queries are refused too.
  const std::vector<ErrorCase> rows = {
      {"Reserve", [] { return reserveWith(0, 0); }, 900, "cuMemAddressReserve" + refused},
      {"FreeChecksPointerFirst", [] { return int(cuMemAddressFree(0, 4096)); }, 1,
       "[cuMemAddressFree] `ptr` is null"},
      {"Free", [&made] { return int(cuMemAddressFree(made.small, 1000)); }, 900, "cuMemAddressFree" + refused},
      {"Create", [] { return createWith(4096, deviceProperties()); }, 900, "cuMemCreate" + refused},
      {"Release", [&made] { return int(cuMemRelease(made.mapped)); }, 900, "cuMemRelease" + refused},
      {"Map", [&made] { return mapAt(made.reservation, 2 * 4096, 0, made.mapped); }, 900, "cuMemMap" + refused},
      {"Unmap", [&made] { return int(cuMemUnmap(made.reservation, 2 * 4096)); }, 900, "cuMemUnmap" + refused},
      {"Access",
       [] {
         unsigned long long flags;
         return int(cuMemGetAccess(&flags, nullptr, 0));
       },
       900, "cuMemGetAccess" + refused},
      {"Granularity",
       [] {
         size_t granularity;
         return int(cuMemGetAllocationGranularity(&granularity, nullptr, CU_MEM_ALLOC_GRANULARITY_MINIMUM));
       },
       900, "cuMemGetAllocationGranularity" + refused},
  };
  for (const ErrorCase& row : rows) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
  // Retaining only takes a reference, which a capture does not forbid.
  EXPECT_EQ(retainAt(made.reservation), CUDA_SUCCESS);
  globalModeCaptureCount.fetch_sub(1);
  // Releases the reference added at 886, which brings the count back to 2.
  ASSERT_EQ(cuMemRelease(made.mapped), CUDA_SUCCESS);
  EXPECT_EQ(references(made.mapped), 2u);
}

TEST(VirtualMemoryErrors, StoredInitializationFailureComesFirstExceptForSetAccess) {
  LibraryContext& context = *LibraryContext::get(true);
  // A stored initialization error makes guarded entry points return it before running their
  // bodies.
  context.initError = new ApiError(cudaErrorInitializationError, "Error accessing /dev/kfd: gone");
  unsigned long long flags = 0;
  CUmemGenericAllocationHandle handle = 7;
  // The calls run while this vector is built, so all five see the stored error.
  const std::vector<std::pair<const char*, int>> rows = {
      {"SetAccess", int(cuMemSetAccess(0, 0, nullptr, 0))},
      {"GetAccess", int(cuMemGetAccess(&flags, nullptr, 0))},
      {"Release", int(cuMemRelease(0))},
      {"MulticastCreate", int(cuMulticastCreate(nullptr, nullptr))},
      {"MulticastBindMem", int(cuMulticastBindMem(handle, 0, 0, 0, 0, 0))},
  };
  // Cleared and deleted before any assertion, so a failing check cannot leave the error in place
  // for later tests.
  delete context.initError.exchange(nullptr);
  for (const auto& [name, code] : rows)
    EXPECT_EQ(code, name == std::string("SetAccess") ? CUDA_SUCCESS : CUDA_ERROR_NOT_INITIALIZED) << name;
  // GetAccess returned before its body could write flags.
  EXPECT_EQ(flags, 0u) << "no body ran";
  EXPECT_EQ(handle, 7u);
}

} // namespace
} // namespace quorvane::test
