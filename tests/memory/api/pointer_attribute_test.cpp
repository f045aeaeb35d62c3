// Pointer attributes of each kind of memory through both APIs, the one
// mutable attribute, and address ranges.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>

#include "memory/process_allocators.h"
#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

// A byte view, so offsets such as +16 count bytes and not elements.
char* bytes(void* pointer) { return static_cast<char*>(pointer); }
// The driver queries take a pointer as an integer CUdeviceptr. This converts without changing the
// value.
CUdeviceptr address(const void* pointer) { return reinterpret_cast<CUdeviceptr>(pointer); }

/// One allocation of each kind, made once.
struct Memory {
  void* device = nullptr;
  void* host = nullptr;
  void* pinned = nullptr;
  void* managed = nullptr;
  // This address belongs to no allocation the library recorded. It lives inside the static Memory
  // object, so it stays valid for the whole run.
  int onStack = 0;
  // Makes one 4096-byte block of each kind. The registered block comes from aligned_alloc with
  // 4096 alignment, so the registration starts on a page and covers exactly that page.
  Memory() {
    cudaMalloc(&device, 4096);
    cudaHostAlloc(&host, 4096, 0);
    pinned = std::aligned_alloc(4096, 4096);
    cudaHostRegister(pinned, 4096, 0);
    cudaMallocManaged(&managed, 4096, cudaMemAttachGlobal);
  }
};

// A function-local static, so the allocations are made on first use and shared by every test in
// this file. Nothing frees them.
Memory& memory() {
  static Memory made;
  return made;
}

// The expected answers of both query APIs for one pointer. Each test walks the same rows and
// checks the fields that apply to it.
struct KindRow {
  const char* name;
  // The address that is queried. It may lie inside the allocation; base holds the start.
  void* pointer;
  /// Allocation start and size; 0 for unrecorded memory.
  void* base;
  std::uint64_t size;
  cudaMemoryType type;
  // -2 is what both APIs report as the ordinal of memory they never recorded.
  int device;
  // True only for device memory. That is the one kind with no host pointer.
  bool deviceLocal;
};

// DeviceInside (+16) and Registered (+8) query interior addresses. They show that a lookup
// resolves to the containing allocation's base and its size of 4096.
std::vector<KindRow> kinds() {
  Memory& m = memory();
  return {
      {"Device", m.device, m.device, 4096, cudaMemoryTypeDevice, 0, true},
      {"DeviceInside", bytes(m.device) + 16, m.device, 4096, cudaMemoryTypeDevice, 0, true},
      {"Host", m.host, m.host, 4096, cudaMemoryTypeHost, 0, false},
      {"Registered", bytes(m.pinned) + 8, m.pinned, 4096, cudaMemoryTypeHost, 0, false},
      {"Managed", m.managed, m.managed, 4096, cudaMemoryTypeManaged, 0, false},
      {"Unknown", &m.onStack, nullptr, 0, cudaMemoryTypeUnregistered, -2, false},
  };
}

TEST(PointerAttributes, RuntimeQueryPerKindOfMemory) {
  for (const KindRow& row : kinds()) {
    SCOPED_TRACE(row.name);
    cudaPointerAttributes attributes{};
    ASSERT_EQ(cudaPointerGetAttributes(&attributes, row.pointer), cudaSuccess);
    EXPECT_EQ(attributes.type, row.type);
    EXPECT_EQ(attributes.device, row.device);
    // For recorded memory devicePointer is the queried address itself, not the base. It is null
    // only for unknown memory.
    EXPECT_EQ(attributes.devicePointer, row.base ? row.pointer : nullptr);
    // hostPointer is null only for device memory. The unknown stack address still reports itself
    // here.
    EXPECT_EQ(attributes.hostPointer, row.deviceLocal ? nullptr : row.pointer);
  }
}

/// Reads one attribute; `code` receives the result.
template <typename T> T attribute(CUpointer_attribute which, const void* pointer, CUresult& code) {
  // Value-initialised, so a query that fails without writing returns 0 and not garbage.
  T value{};
  code = cuPointerGetAttribute(&value, which, address(pointer));
  return value;
}

TEST(PointerAttributes, DriverQueryPerKindOfMemory) {
  for (const KindRow& row : kinds()) {
    SCOPED_TRACE(row.name);
    // Whether the address is recorded decides which queries fail. Unknown memory has no device
    // pointer, no mapping and no context.
    const bool recorded = row.base != nullptr;
    CUresult code;
    // Managed memory answers 3 here too: the runtime query passes it on.
    EXPECT_EQ(attribute<unsigned>(CU_POINTER_ATTRIBUTE_MEMORY_TYPE, row.pointer, code), unsigned(row.type));
    EXPECT_EQ(code, CUDA_SUCCESS);
    // For unknown memory the device-pointer query fails with INVALID_VALUE and leaves the value at
    // 0.
    EXPECT_EQ(attribute<CUdeviceptr>(CU_POINTER_ATTRIBUTE_DEVICE_POINTER, row.pointer, code),
              recorded ? address(row.pointer) : 0);
    EXPECT_EQ(code, recorded ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE);
    // The host-pointer query fails only for device-local memory. An unknown address succeeds and
    // answers with itself.
    EXPECT_EQ(attribute<CUdeviceptr>(CU_POINTER_ATTRIBUTE_HOST_POINTER, row.pointer, code),
              row.deviceLocal ? 0 : address(row.pointer));
    EXPECT_EQ(code, row.deviceLocal ? CUDA_ERROR_INVALID_VALUE : CUDA_SUCCESS);
    // For the unknown row the base is null and the size is 0, so both range queries answer 0.
    EXPECT_EQ(attribute<CUdeviceptr>(CU_POINTER_ATTRIBUTE_RANGE_START_ADDR, row.pointer, code), address(row.base));
    EXPECT_EQ(attribute<std::uint64_t>(CU_POINTER_ATTRIBUTE_RANGE_SIZE, row.pointer, code), row.size);
    EXPECT_EQ(attribute<int>(CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL, row.pointer, code), row.device);
    // This checks the ordinal query: it succeeds even for unknown memory and answers -2.
    EXPECT_EQ(code, CUDA_SUCCESS);
    EXPECT_EQ(attribute<unsigned>(CU_POINTER_ATTRIBUTE_IS_MANAGED, row.pointer, code),
              row.type == cudaMemoryTypeManaged ? 1u : 0u);
    // MAPPED is 1 exactly when the address is recorded, whatever its kind.
    EXPECT_EQ(attribute<unsigned>(CU_POINTER_ATTRIBUTE_MAPPED, row.pointer, code), recorded ? 1u : 0u);
    // Only recorded memory has a context. The code check after it shows the context query is the
    // one that fails for unknown memory.
    EXPECT_EQ(attribute<CUcontext>(CU_POINTER_ATTRIBUTE_CONTEXT, row.pointer, code) != nullptr, recorded);
    EXPECT_EQ(code, recorded ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE);
  }
}

TEST(PointerAttributes, RefusedAttributesWriteNothing) {
  // Each of these attributes returns 801 and logs the same text, and the sentinel 77 in value
  // stays unchanged.
  for (CUpointer_attribute refused : {CU_POINTER_ATTRIBUTE_P2P_TOKENS, CU_POINTER_ATTRIBUTE_BUFFER_ID,
                                      CU_POINTER_ATTRIBUTE_IS_GPU_DIRECT_RDMA_CAPABLE,
                                      CU_POINTER_ATTRIBUTE_ACCESS_FLAGS, CU_POINTER_ATTRIBUTE_MAPPING_SIZE,
                                      CU_POINTER_ATTRIBUTE_MAPPING_BASE_ADDR, CU_POINTER_ATTRIBUTE_MEMORY_BLOCK_ID}) {
    SCOPED_TRACE(refused);
    std::uint64_t value = 77;
    expectLoggedError({"Refused", [&] { return int(cuPointerGetAttribute(&value, refused, address(memory().device))); },
                       801, "[cuPointerGetAttribute] That device property has not been implemented yet."});
    EXPECT_EQ(value, 77u);
  }
  // The batch stops at the first refused attribute, keeping what it wrote.
  CUpointer_attribute which[] = {CU_POINTER_ATTRIBUTE_MEMORY_TYPE, CU_POINTER_ATTRIBUTE_P2P_TOKENS,
                                 CU_POINTER_ATTRIBUTE_MAPPED};
  unsigned type = 0;
  std::uint64_t tokens = 77;
  unsigned mapped = 77;
  void* data[] = {&type, &tokens, &mapped};
  // MEMORY_TYPE is written first, P2P_TOKENS is refused, and MAPPED is never reached. So only the
  // first output changes.
  EXPECT_EQ(cuPointerGetAttributes(3, which, data, address(memory().device)), CUDA_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(type, unsigned{CU_MEMORYTYPE_DEVICE});
  EXPECT_EQ(tokens, 77u);
  EXPECT_EQ(mapped, 77u);
}

// Unlike the single DEVICE_POINTER query, which fails on unknown memory, the batch succeeds. It
// writes 0 for the device pointer and -2 for the ordinal.
TEST(PointerAttributes, BatchQueryTakesUnknownPointers) {
  CUpointer_attribute which[] = {CU_POINTER_ATTRIBUTE_DEVICE_POINTER, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL};
  CUdeviceptr device = 5;
  int ordinal = 5;
  void* data[] = {&device, &ordinal};
  EXPECT_EQ(cuPointerGetAttributes(2, which, data, address(&memory().onStack)), CUDA_SUCCESS);
  EXPECT_EQ(device, 0u);
  EXPECT_EQ(ordinal, -2);
}

TEST(PointerAttributes, HostMemoryWithoutContextHasNoOrdinal) {
  // Recorded without a context, as the runtime's own host memory is: there
  // is no device to name.
  AllocationRegistry& registry = *LibraryContext::get(true)->allocationRegistry;
  // A 64-byte block with 16-byte alignment, placed in the registry straight from the HostSmall
  // allocator and not through any runtime call.
  const std::uint64_t host =
      registry.allocateFrom(processAllocators().allocator(AddressKind::HostSmall), false, 64, 16);
  int ordinal = 5;
  expectLoggedError({"NoContext",
                     [&] { return int(cuPointerGetAttribute(&ordinal, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL, host)); }, 1,
                     "[cuPointerGetAttribute] That pointer is not known to the GPU runtime library."});
  // The failed query still writes -2 into the output, replacing the 5.
  EXPECT_EQ(ordinal, -2);
  cudaPointerAttributes attributes{};
  // The runtime query succeeds where the driver one failed. It reports host memory on device -2.
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, reinterpret_cast<void*>(host)), cudaSuccess);
  EXPECT_EQ(attributes.device, -2);
  EXPECT_EQ(attributes.type, cudaMemoryTypeHost);
  // Freed through the registry that recorded it, because no runtime allocation call made it.
  registry.free(host);
}

TEST(PointerAttributes, SyncMemopsIsTheOnlyMutableAttribute) {
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 256), cudaSuccess);
  unsigned value = 0;
  CUresult code;
  // A fresh allocation starts with SYNC_MEMOPS at 0.
  EXPECT_EQ(attribute<unsigned>(CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, device, code), 0u);
  value = 1;
  ASSERT_EQ(cuPointerSetAttribute(&value, CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, address(device)), CUDA_SUCCESS);
  // Read back through an interior address (+8): the flag belongs to the whole allocation, not to
  // one address.
  EXPECT_EQ(attribute<unsigned>(CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, bytes(device) + 8, code), 1u);
  value = 0;
  // Sets the flag back to 0 before the allocation is freed at the end.
  ASSERT_EQ(cuPointerSetAttribute(&value, CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, address(device)), CUDA_SUCCESS);
  EXPECT_EQ(attribute<unsigned>(CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, device, code), 0u);

  CUpointer_attribute mapped = CU_POINTER_ATTRIBUTE_MAPPED;
  CUpointer_attribute twice[] = {CU_POINTER_ATTRIBUTE_MAPPED, CU_POINTER_ATTRIBUTE_MAPPED};
  // The second slot is null. BatchNullOutputSlot asks for two attributes and fails on data[1],
  // while BatchNullAttributes uses count 1 and never reaches that slot.
  void* slots[] = {&value, nullptr};
  // Every refusal here returns 1. The set entry point logs under the cuPointerGetAttribute prefix,
  // as the expected texts show.
  const std::vector<ErrorCase> rows = {
      {"OtherAttribute",
       [&] { return int(cuPointerSetAttribute(&value, CU_POINTER_ATTRIBUTE_MAPPED, address(device))); }, 1,
       "[cuPointerGetAttribute] Only CU_POINTER_ATTRIBUTE_SYNC_MEMOPS is mutable."},
      {"NullPointer", [&] { return int(cuPointerSetAttribute(&value, CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, 0)); }, 1,
       "[cuPointerGetAttribute] `ptr` is null"},
      {"UnrecordedAddress",
       [&] { return int(cuPointerSetAttribute(&value, CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, address(&memory().onStack))); },
       1, "[cuPointerGetAttribute] That pointer is not known to the GPU runtime library."},
      {"NullValue",
       [&] { return int(cuPointerSetAttribute(nullptr, CU_POINTER_ATTRIBUTE_SYNC_MEMOPS, address(device))); }, 1,
       "[cuPointerGetAttribute] `value` is null"},
      {"RuntimeNullOutput", [&] { return int(cudaPointerGetAttributes(nullptr, device)); }, 1,
       "[cudaPointerGetAttributes] `attributes` is null"},
      {"UnknownAttribute", [&] { return int(cuPointerGetAttribute(&value, CUpointer_attribute(22), address(device))); },
       1, "Unknown pointer attribute 22"},
      {"QueryNullOutput",
       [&] { return int(cuPointerGetAttribute(nullptr, CU_POINTER_ATTRIBUTE_MAPPED, address(device))); }, 1,
       "[cuPointerGetAttribute] `data` is null"},
      {"BatchNullAttributes", [&] { return int(cuPointerGetAttributes(1, nullptr, slots, address(device))); }, 1,
       "`attributes` is null"},
      {"BatchNullOutputs", [&] { return int(cuPointerGetAttributes(1, &mapped, nullptr, address(device))); }, 1,
       "`data` is null"},
      {"BatchNullOutputSlot", [&] { return int(cuPointerGetAttributes(2, twice, slots, address(device))); }, 1,
       "`data[i]` is null"},
  };
  for (const ErrorCase& row : rows) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
  // Freed after the error rows, because several of them query this allocation.
  EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST(PointerAttributes, AddressRangeOfRecordedMemoryOnly) {
  CUdeviceptr base = 0;
  size_t size = 0;
  // An interior address 100 bytes in resolves to the host block's start and its full 4096 bytes.
  ASSERT_EQ(cuMemGetAddressRange_v2(&base, &size, address(bytes(memory().host) + 100)), CUDA_SUCCESS);
  EXPECT_EQ(base, address(memory().host));
  EXPECT_EQ(size, 4096u);
  // Both outputs may be null: the lookup succeeds and writes nothing.
  EXPECT_EQ(cuMemGetAddressRange_v2(nullptr, nullptr, address(memory().device)), CUDA_SUCCESS);
  ErrorLog& log = LibraryContext::get(false)->errorLog;
  // Records the log position so the next call can be shown to add no entry.
  const std::uint32_t position = log.current();
  // An unrecorded address returns CUDA_ERROR_NOT_FOUND instead of the INVALID_VALUE that other
  // lookups give.
  EXPECT_EQ(cuMemGetAddressRange_v2(&base, &size, address(&memory().onStack)), CUDA_ERROR_NOT_FOUND);
  EXPECT_EQ(log.current(), position) << "an unrecorded address is an answer, not a logged failure";
}

} // namespace
} // namespace quorvane::test
