/*
 * Helpers shared by the device tests. Each one reaches the library context through
 * initializedContext, which reports an initialization error as a non-fatal test failure.
 * DeviceBlock sets its device up before allocating from its large-block allocator through the
 * allocation registry, and its destructor frees through the same registry. platformMappedNodes
 * calls the already loaded libhsakmt directly instead of going through the library.
 */
#include "device_test_support.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "foundation/hsa_signal.h"
#include "hsakmt/memory.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"

namespace quorvane::test {

LibraryContext& initializedContext() {
  LibraryContext* context = LibraryContext::get(true);
  // ADD_FAILURE does not stop the test, so the caller still gets the context and fails later if it
  // is unusable.
  if (const LibraryContext::InitError* error = context->getInitError())
    ADD_FAILURE() << "initialization failed: " << error->what();
  return *context;
}

Device& deviceAt(int ordinal) { return *initializedContext().getDevice(ordinal); }

std::vector<std::uint32_t> platformMappedNodes(const void* address) {
  // The platform's own answer, not libquorvane's interposed one.
  using Query = HSAKMT_STATUS (*)(const void*, HsaPointerInfo*);
  // RTLD_NOLOAD returns a handle only if the library is already loaded. dlsym on that handle then
  // finds the platform's own query function rather than an interposed one.
  void* library = dlopen("libhsakmt.so.1", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr);
  auto query = reinterpret_cast<Query>(dlsym(library, "hsaKmtQueryPointerInfo"));
  EXPECT_NE(query, nullptr);
  HsaPointerInfo info{};
  EXPECT_EQ(query(address, &info), HSAKMT_STATUS_SUCCESS);
  dlclose(library);
  // Copies NMappedNodes entries from the MappedNodes array.
  return std::vector<std::uint32_t>(info.MappedNodes, info.MappedNodes + info.NMappedNodes);
}

void waitFor(const Graph::EventPtr& event) { waitHsaSignal(*event, 0); }

DeviceBlock::DeviceBlock(Device& device, std::uint64_t size) : device(device), size(size) {
  device.lazyInitialize();
  // Recorded, as the application's memory is: copies and fills through the
  // entry points refuse memory without a record.
  pointer = reinterpret_cast<void*>(initializedContext().allocationRegistry->allocateFrom(
      device.allocators->allocator(AddressKind::DeviceLarge), false, size, 4096));
}

DeviceBlock::~DeviceBlock() {
  initializedContext().allocationRegistry->free(reinterpret_cast<std::uint64_t>(pointer));
}

std::vector<std::uint8_t> patternBytes(std::uint64_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // (i >> 12) adds 1 for each 4 KiB page, so equal offsets in different pages differ. For example,
  // i = 1 with seed 7 gives 131 + 0 + 7 = 138.
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + (i >> 12) + seed) & 0xFF);
  return bytes;
}

} // namespace quorvane::test
