/*
 * Allocates memory of each kind through the runtime's own allocation registry and device
 * allocators, and records every block so the destructor frees whatever is still held. Pageable
 * memory comes from malloc, pinned memory is page-aligned host memory registered with the
 * registry, and device memory comes from the registry's size-classed allocators. release frees one
 * block early and drops it from the list. The two log helpers pair up: take logPosition before an
 * action, then read loggedSince that position.
 */
#include "copy_test_memory.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "context/device.h"
#include "context/device_seams.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "memory/memory_flags.h"

namespace quorvane::test {
namespace {

LibraryContext& library() {
  // Any entry point brings the runtime up.
  int count = 0;
  // Throws when the count query fails or finds no device, so callers never reach a missing
  // context.
  if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) throw std::runtime_error("no simulated device");
  return *LibraryContext::get(false);
}

constexpr std::size_t pageSize = 4096;

} // namespace

const char* nameOf(MemoryKind kind) {
  switch (kind) {
  case MemoryKind::pageable: return "pageable";
  case MemoryKind::pinned: return "pinned";
  case MemoryKind::device: return "device";
  }
  return "?";
}

// Frees every block not yet released, in allocation order.
TestMemory::~TestMemory() {
  for (const Block& block : blocks) free(block);
}

void* TestMemory::allocate(MemoryKind kind, std::size_t bytes, int ordinal) {
  LibraryContext& context = library();
  Device& device = *context.devices.at(static_cast<std::size_t>(ordinal));
  void* pointer = nullptr;
  switch (kind) {
  case MemoryKind::pageable: pointer = std::malloc(bytes); break;
  case MemoryKind::pinned:
    // aligned_alloc needs a size that is a multiple of the alignment, so 5000 bytes rounds up to
    // 8192; only the requested bytes are pinned.
    pointer = std::aligned_alloc(pageSize, (bytes + pageSize - 1) / pageSize * pageSize);
    context.allocationRegistry->pin(*device.memory, false, static_cast<std::int64_t>(bytes),
                                    reinterpret_cast<std::uint64_t>(pointer), HostMemoryFlags{});
    break;
  case MemoryKind::device: {
    DeviceAllocators& allocators = device.memory->setUpAllocators();
    const AllocatorSizeClasses classes{&allocators.allocator(AddressKind::DeviceSmall), 21,
                                       &allocators.allocator(AddressKind::DeviceMedium), 26};
    pointer = reinterpret_cast<void*>(
        context.allocationRegistry->allocate(false, bytes, 256, classes, allocators.allocator(AddressKind::DeviceLarge)));
    break;
  }
  }
  // A null pointer throws before anything is recorded, so blocks only lists live allocations.
  if (!pointer) throw std::runtime_error("allocation failed");
  blocks.push_back({kind, pointer, bytes});
  return pointer;
}

void TestMemory::release(void* pointer) {
  auto found = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.pointer == pointer; });
  // A pointer not in the list, such as one already released, is ignored.
  if (found == blocks.end()) return;
  free(*found);
  blocks.erase(found);
}

void TestMemory::free(const Block& block) {
  LibraryContext& context = *LibraryContext::get(false);
  switch (block.kind) {
  case MemoryKind::pageable: std::free(block.pointer); break;
  case MemoryKind::pinned:
    // Unpinned first so the registry no longer covers the range once the host memory is freed.
    context.allocationRegistry->unpin(reinterpret_cast<std::uint64_t>(block.pointer));
    std::free(block.pointer);
    break;
  case MemoryKind::device: context.allocationRegistry->free(reinterpret_cast<std::uint64_t>(block.pointer)); break;
  }
}

std::string loggedSince(std::uint32_t position) {
  std::ostringstream out;
  LibraryContext::get(false)->errorLog.dumpToStream(position, out);
  return out.str();
}

std::uint32_t logPosition() { return LibraryContext::get(false)->errorLog.current(); }

} // namespace quorvane::test
