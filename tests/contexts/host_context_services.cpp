/*
 * Backs the context device services with host heap memory for tests. Every allocation entry point
 * goes through take and every release through give, which keep a mutex-guarded map from each
 * block's address to its requested size. readDeviceText uses that map to bound its reads to a live
 * block, and liveBlocks counts what is still held. A countdown makes a chosen allocation throw,
 * and a gtest global environment installs the one shared instance before any test runs.
 */
#include "host_context_services.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "context/device.h"

namespace quorvane::test {

std::uint64_t HostContextServices::take(std::uint64_t size, std::uint64_t alignment) {
  // Only a positive countdown is decremented, and the call that takes it from 1 to 0 throws: after
  // failAllocation(2) the next call succeeds (2 to 1) and the one after fails.
  if (failCountdown.load() > 0 && failCountdown.fetch_sub(1) == 1)
    throw ApiError(cudaErrorMemoryAllocation, "%s", "Device memory exhausted");
  alignment = std::max<std::uint64_t>(alignment, 16);
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up,
  // with zero taken as 1: size 20 at alignment 8 becomes alignment 16 and 32 bytes. The map still
  // records 20.
  void* memory = std::aligned_alloc(alignment, (std::max<std::uint64_t>(size, 1) + alignment - 1) / alignment * alignment);
  std::lock_guard<std::mutex> lock(mutex);
  blocks.emplace(reinterpret_cast<std::uint64_t>(memory), size);
  return reinterpret_cast<std::uint64_t>(memory);
}

void HostContextServices::give(std::uint64_t address) noexcept {
  {
    // readDeviceText reads under this same lock, so it finds either the live block or no block at
    // all, never freed memory.
    std::lock_guard<std::mutex> lock(mutex);
    blocks.erase(address);
  }
  std::free(reinterpret_cast<void*>(address));
}

std::uint64_t HostContextServices::allocate(Device&, AddressKind, std::uint64_t size, std::uint64_t alignment) {
  return take(size, alignment);
}

void HostContextServices::release(Device&, AddressKind, std::uint64_t address, std::uint64_t) noexcept {
  give(address);
}

std::uint64_t HostContextServices::allocateApplicationMemory(Device&, std::uint64_t size, std::uint64_t alignment) {
  return take(size, alignment);
}

void HostContextServices::freeApplicationMemory(std::uint64_t address) { give(address); }

void HostContextServices::copy(Device&, void* destination, const void* source, std::uint64_t size, bool) {
  std::memcpy(destination, source, size);
}

void HostContextServices::freeContextAllocations(CUDAContext&) {
  if (unsigned pause = teardownPause.load()) std::this_thread::sleep_for(std::chrono::microseconds(pause));
}

void HostContextServices::zero(Device&, void* destination, std::uint64_t size) {
  std::memset(destination, 0, size);
}

void HostContextServices::deviceInfoRecord(const Device& device, std::uint8_t* record) {
  // Each byte is ordinal + 1, so the records of different devices differ and none is all zeros:
  // device 1 fills all 92 bytes with 2.
  std::memset(record, static_cast<int>(device.ordinal + 1), 92);
}

std::uint64_t HostContextServices::userDebugBlock(Device& device) {
  return reinterpret_cast<std::uint64_t>(debugBlocks[device.ordinal % 2]);
}

bool HostContextServices::readDeviceText(Device&, std::uint64_t address, std::size_t maxLength,
                                         std::string& text) {
  std::lock_guard<std::mutex> lock(mutex);
  // upper_bound gives the first block that starts after the address, so the block before it is the
  // only one that can hold the address. For a 20-byte block at A, address A+8 reads at most
  // min(maxLength, 12) bytes and stops at the first NUL.
  auto block = blocks.upper_bound(address);
  if (block == blocks.begin()) return false;
  --block;
  if (address >= block->first + block->second) return false;
  std::size_t limit = std::min<std::size_t>(maxLength, block->first + block->second - address);
  const char* start = reinterpret_cast<const char*>(address);
  text.assign(start, strnlen(start, limit));
  return true;
}

std::size_t HostContextServices::liveBlocks() {
  std::lock_guard<std::mutex> lock(mutex);
  return blocks.size();
}

std::uint64_t HostContextServices::allocateDeviceData(std::uint64_t size) { return take(size, 16); }

HostContextServices& hostServices() {
  static HostContextServices services;
  return services;
}

namespace {

class InstallServices : public ::testing::Environment {
public:
  void SetUp() override { setContextDeviceServices(&hostServices()); }
};

// Registered during static initialisation. gtest owns the environment and calls SetUp before the
// first test.
[[maybe_unused]] ::testing::Environment* const installed =
    ::testing::AddGlobalTestEnvironment(new InstallServices);

} // namespace

} // namespace quorvane::test
