// The argument checks of the allocation and host-memory entry points: code
// and logged text, for null pointers, bad flags, sizes that overflow, wrong
// kinds of memory and freed pointers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>

#include "foundation/capture_guard.h"
#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

using Objects = OrdinaryMemory;

// A function-local static, so the objects are made once, on first use, and outlive every row whose
// lambda refers to them.
Objects& objects() {
  static Objects made;
  return made;
}

// Casts to char* so that rows can point a set number of bytes into an allocation.
char* bytes(void* pointer) { return static_cast<char*>(pointer); }

// Builds an expected text with the address, formatted by hex, between two fixed pieces.
std::string at(const char* before, void* address, const char* after) {
  return std::string(before) + hex(address) + after;
}

/// Rows whose logged text holds an address are built when the test runs.
std::vector<ErrorCase> errorCases() {
  // Rows capture this reference; since it names a static, it stays valid after the vector is
  // returned.
  const Objects& made = objects();
  // Static so that capture-less lambdas can use it and so its address is the same when the texts
  // are built and when the calls run; it is never allocated or registered through these APIs.
  static int onStack;
  // Each row pairs a name and a call, whose result is returned as an int, with its expected code
  // and logged text. The rows on made's pointers cover pinned, host-allocated, device and
  // already-freed memory.
  return {
      {"MallocNullOutput", [] { return int(cudaMalloc(nullptr, 16)); }, 1, "[cudaMalloc] `devPtr` is null"},
      {"MallocSizeMax",
       [] {
         // p starts non-null; the row returns -1, a code no row expects, unless the failed call
         // set p to null.
         void* p = &onStack;
         int code = cudaMalloc(&p, SIZE_MAX);
         return p ? -1 : code;
       },
       2, "[cudaMalloc] Requested allocation size is too large"},
      {"DriverAllocNullOutput", [] { return int(cuMemAlloc_v2(nullptr, 16)); }, 1, "[cuMemAlloc_v2] `devPtr` is null"},
      {"PitchNullOutput",
       [] {
         // Only the output pointer is null here and only the pitch in the next row, so each check
         // is reached on its own.
         size_t pitch;
         return int(cudaMallocPitch(nullptr, &pitch, 16, 16));
       },
       1, "[cudaMallocPitch] `devPtr` is null"},
      {"PitchNullPitch",
       [] {
         void* p;
         return int(cudaMallocPitch(&p, nullptr, 16, 16));
       },
       1, "[cudaMallocPitch] `pitch` is null"},
      {"PitchWidthWraps",
       [] {
         // pitch starts at 7 and the row returns -1 if it changed, so the refusal must leave that
         // output untouched.
         void* p = nullptr;
         size_t pitch = 7;
         // The width is SIZE_MAX − 10, which the text quotes as 18446744073709551605.
         int code = cudaMallocPitch(&p, &pitch, SIZE_MAX - 10, 1);
         return pitch == 7 ? code : -1;
       },
       1, "[cudaMallocPitch] Pitched allocation of 1 rows of 18446744073709551605 bytes is too large"},
      {"PitchSizeWraps",
       [] {
         void* p = nullptr;
         size_t pitch = 0;
         // 2^40 bytes wide by 2^30 rows is 2^70 bytes, past any 64-bit size; the expected text is
         // only the end of the message.
         return int(cudaMallocPitch(&p, &pitch, size_t{1} << 40, size_t{1} << 30));
       },
       1, "is too large"},
      {"DriverPitchSizeWraps",
       [] {
         CUdeviceptr p = 0;
         size_t pitch = 0;
         // SIZE_MAX wide by SIZE_MAX rows; the driver entry logs under cuMemAllocPitch, without
         // the _v2 suffix.
         return int(cuMemAllocPitch_v2(&p, &pitch, SIZE_MAX, SIZE_MAX, 4));
       },
       1, "[cuMemAllocPitch] Pitched allocation"},
      {"Malloc3DNullOutput", [] { return int(cudaMalloc3D(nullptr, make_cudaExtent(1, 1, 1))); }, 1,
       "[cudaMalloc3D] `out` is null"},
      {"Malloc3DRowsWrap",
       [] {
         cudaPitchedPtr out{};
         // SIZE_MAX / 2 rows in each of 3 slices is more rows than a size_t can count.
         return int(cudaMalloc3D(&out, make_cudaExtent(16, SIZE_MAX / 2, 3)));
       },
       1, "[cudaMalloc3D] Pitched allocation of"},
      {"Malloc3DSizeWraps",
       [] {
         cudaPitchedPtr out{};
         // 2^40 × 2^20 × 2^10 is 2^70 bytes, past any 64-bit size.
         return int(cudaMalloc3D(&out, make_cudaExtent(size_t{1} << 40, size_t{1} << 20, size_t{1} << 10)));
       },
       1, "[cudaMalloc3D] "},
      {"ManagedNullOutput", [] { return int(cudaMallocManaged(nullptr, 16, cudaMemAttachGlobal)); }, 1,
       "[cudaMallocManaged] `devPtr` is null"},
      {"ManagedFlagsZero",
       [] {
         void* p;
         // Flags 0 here, 4 in the next row and 3 through the driver are each refused with the same
         // text.
         return int(cudaMallocManaged(&p, 16, 0));
       },
       1, "[cudaMallocManaged] invalid flags"},
      {"ManagedFlagsFour",
       [] {
         void* p;
         return int(cudaMallocManaged(&p, 16, 4));
       },
       1, "[cudaMallocManaged] invalid flags"},
      {"DriverManagedFlags",
       [] {
         CUdeviceptr p;
         return int(cuMemAllocManaged(&p, 16, 3));
       },
       1, "[cuMemAllocManaged] invalid flags"},
      {"HostAllocNullOutput", [] { return int(cudaHostAlloc(nullptr, 16, 0)); }, 1, "[cudaHostAlloc] `pHost` is null"},
      {"MallocHostNullOutput", [] { return int(cudaMallocHost(nullptr, 16)); }, 1, "[cudaHostAlloc] `pHost` is null"},
      {"HostAllocFlagsEight",
       [] {
         // Flags 8 are refused. The driver row that follows logs under its own name, whereas the
         // MallocHost row above logs as cudaHostAlloc.
         void* p;
         return int(cudaHostAlloc(&p, 16, 8));
       },
       1, "[cudaHostAlloc] invalid flags"},
      {"DriverHostAllocFlags",
       [] {
         void* p;
         return int(cuMemHostAlloc(&p, 16, 8));
       },
       1, "[cuMemHostAlloc] invalid flags"},
      {"HostAllocSizeMax",
       [] {
         // Unlike the SIZE_MAX register row, which expects 1, this size gets the same code 2 as
         // the cudaMalloc SIZE_MAX row.
         void* p = nullptr;
         return int(cudaHostAlloc(&p, SIZE_MAX, 0));
       },
       2, "[cudaHostAlloc] Requested allocation size is too large"},
      {"RegisterNull", [] { return int(cudaHostRegister(nullptr, 16, 0)); }, 1, "[cudaHostRegister] `ptr` is null"},
      {"RegisterFlagsSixteen", [] { return int(cudaHostRegister(&onStack, 16, 16)); }, 1,
       "[cudaHostRegister] invalid flags"},
      {"RegisterSizeMax", [] { return int(cudaHostRegister(&onStack, SIZE_MAX, 0)); }, 1,
       "[cudaHostRegister] Requested pin size has size_t MSB as 1."},
      {"RegisterTwice", [&made] { return int(cudaHostRegister(made.pinned, 16, 0)); }, 1,
       at("[cudaHostRegister] Attempt to pin already pinned memory at ", made.pinned, "")},
      {"DriverRegisterOverAllocation", [&made] { return int(cuMemHostRegister_v2(made.host, 16, 0)); }, 1,
       "[cuMemHostRegister] Attempt to pin already pinned memory"},
      {"UnregisterNull", [] { return int(cudaHostUnregister(nullptr)); }, 1, "[cudaHostUnregister] `ptr` is null"},
      {"UnregisterUnpinned", [] { return int(cudaHostUnregister(&onStack)); }, 1,
       at("[cudaHostUnregister] Attempt to unpin memory at ", &onStack, " that is not pinned")},
      {"UnregisterInside", [&made] { return int(cudaHostUnregister(bytes(made.pinned) + 16)); }, 1,
       at("[cudaHostUnregister] Attempt to unpin memory using pointer ", bytes(made.pinned) + 16,
          " not at the start of the pinned range")},
      {"UnregisterAllocation", [&made] { return int(cudaHostUnregister(made.device)); }, 1,
       at("[cudaHostUnregister] Attempt to unpin allocated memory at ", made.device, " instead of freeing it")},
      {"DevicePointerNullOutput", [] { return int(cudaHostGetDevicePointer(nullptr, &onStack, 0)); }, 1,
       "[cudaHostGetDevicePointer] `pDevice` is null"},
      {"DevicePointerFlags",
       [] {
         // Any non-zero flags value is refused, here 1.
         void* p;
         return int(cudaHostGetDevicePointer(&p, &onStack, 1));
       },
       1, "[cudaHostGetDevicePointer] flags != 0"},
      {"FlagsNullOutput", [] { return int(cudaHostGetFlags(nullptr, &onStack)); }, 1,
       "[cudaHostGetFlags] `pFlags` is null"},
      {"FlagsNullPointer",
       [] {
         // Only the host pointer is null here; the row above nulls only the output.
         unsigned flags;
         return int(cudaHostGetFlags(&flags, nullptr));
       },
       1, "[cudaHostGetFlags] `pHost` is null"},
      {"FlagsOfDeviceMemory",
       [&made] {
         // Device memory is refused by its own text; the stack address in the next row goes
         // through the driver entry, whose text still names cudaHostGetFlags().
         unsigned flags;
         return int(cudaHostGetFlags(&flags, made.device));
       },
       1, "[cudaHostGetFlags] device pointer passed to cudaHostGetFlags()"},
      {"FlagsOfStackAddress",
       [] {
         unsigned flags;
         return int(cuMemHostGetFlags(&flags, &onStack));
       },
       1,
       "[cuMemHostGetFlags] pointer that was not allocated/registered with GPU APIs was passed to "
       "cudaHostGetFlags()"},
      {"FreeUnknown", [] { return int(cudaFree(&onStack)); }, 1,
       at("[cudaFree] Attempt to free non-existent allocation ", &onStack, "")},
      {"FreeFreed", [&made] { return int(cudaFree(made.freed)); }, 1,
       at("[cudaFree] Attempt to free non-existent allocation ", made.freed, "")},
      {"FreeInside", [&made] { return int(cudaFree(bytes(made.device) + 16)); }, 1,
       at("[cudaFree] Attempt to free allocation using pointer ", bytes(made.device) + 16,
          " which is not at the start of the allocation")},
      {"FreeHostPinned", [&made] { return int(cudaFreeHost(made.pinned)); }, 1,
       at("[cudaFreeHost] Attempt to free pinned memory at ", made.pinned, " instead of unpinning it")},
      {"DriverFreeFreed", [&made] { return int(cuMemFree_v2(reinterpret_cast<CUdeviceptr>(made.freed))); }, 1,
       "[cuMemFree] Attempt to free non-existent allocation"},
      {"SymbolAddressNullOutput", [] { return int(cudaGetSymbolAddress(nullptr, &onStack)); }, 1,
       "[cudaGetSymbolAddress] `devPtr` is null"},
      {"SymbolAddressUnregistered",
       [] {
         // The stack address was never registered as a symbol, so both symbol queries refuse it.
         void* p;
         return int(cudaGetSymbolAddress(&p, &onStack));
       },
       1, "[cudaGetSymbolAddress] Kernel stub pointer has not been registered"},
      {"SymbolSizeUnregistered",
       [] {
         size_t size;
         return int(cudaGetSymbolSize(&size, &onStack));
       },
       1, "[cudaGetSymbolSize] Kernel stub pointer has not been registered"},
      {"SymbolSizeNullOutput", [] { return int(cudaGetSymbolSize(nullptr, &onStack)); }, 1,
       "[cudaGetSymbolSize] `size` is null"},
      {"DriverFreeHostUnknown", [] { return int(cuMemFreeHost(&onStack)); }, 1,
       "[cuMemFreeHost] Attempt to free non-existent allocation"},
  };
}

TEST(AllocationErrors, EachRowFailsWithItsCodeAndText) {
  // The texts are built per run (they name addresses), so the rows live
  // here rather than in a parameter list.
  for (const ErrorCase& row : errorCases()) {
    // The trace names the row, so a failure inside expectLoggedError points to the case that
    // broke.
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
}

TEST(AllocationErrors, GlobalCaptureRefusesBeforeAnyArgumentCheck) {
  void* device = nullptr;
  // Both real allocations are checked by ASSERT before the capture count is raised, so an early
  // return cannot leave the count raised.
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  void* host = nullptr;
  ASSERT_EQ(cudaHostAlloc(&host, 64, 0), cudaSuccess);
  // As while another thread captures a stream in global mode.
  globalModeCaptureCount.fetch_add(1);
  // The refusal text names the runtime function even for driver entries: cuMemAlloc_v2 logs as
  // cudaMalloc and cuMemFreeHost as cudaFreeHost.
  const char* refused = ": disallowed due to ongoing graph capture operations";
  // Most rows pass arguments that would fail their own checks, such as null outputs or flags 99,
  // yet expect code 900 with the capture text, which shows the capture check comes first. The two
  // frees pass valid pointers, so only the capture can refuse them.
  const std::vector<ErrorCase> rows = {
      {"Malloc", [] { return int(cudaMalloc(nullptr, 16)); }, 900, std::string("cudaMalloc") + refused},
      {"DriverAlloc", [] { return int(cuMemAlloc_v2(nullptr, 16)); }, 900, std::string("cudaMalloc") + refused},
      {"Pitch", [] { return int(cudaMallocPitch(nullptr, nullptr, 1, 1)); }, 900,
       std::string("cudaMallocPitch") + refused},
      {"Malloc3D", [] { return int(cudaMalloc3D(nullptr, make_cudaExtent(1, 1, 1))); }, 900,
       std::string("cudaMalloc3D") + refused},
      {"Managed", [] { return int(cudaMallocManaged(nullptr, 16, 0)); }, 900,
       std::string("cudaMallocManaged") + refused},
      {"MallocHost", [] { return int(cudaMallocHost(nullptr, 16)); }, 900, std::string("cudaHostAlloc") + refused},
      {"Register", [] { return int(cudaHostRegister(nullptr, 16, 99)); }, 900,
       std::string("cudaHostRegister") + refused},
      {"Unregister", [] { return int(cudaHostUnregister(nullptr)); }, 900, std::string("cudaHostUnregister") + refused},
      {"Flags", [] { return int(cudaHostGetFlags(nullptr, nullptr)); }, 900, std::string("cudaHostGetFlags") + refused},
      {"Free", [device] { return int(cudaFree(device)); }, 900, std::string("cudaFree") + refused},
      {"FreeHost", [host] { return int(cuMemFreeHost(host)); }, 900, std::string("cudaFreeHost") + refused},
  };
  for (const ErrorCase& row : rows) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
  void* pointer = nullptr;
  // cudaHostGetDevicePointer on the host allocation still succeeds while the count is raised.
  EXPECT_EQ(cudaHostGetDevicePointer(&pointer, host, 0), cudaSuccess) << "the query is allowed during capture";
  // Lowered before the clean-up, so the frees below are not refused as well.
  globalModeCaptureCount.fetch_sub(1);
  // The refused cudaFree left the allocation recorded, so it can still be freed below.
  EXPECT_TRUE(isRecorded(device)) << "a refused free frees nothing";
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(host), cudaSuccess);
}

} // namespace
} // namespace quorvane::test
