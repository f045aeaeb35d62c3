/*
 * Implements the context's device seam over quorvane::Device and the library's allocation
 * registry, and keeps the one instance contexts use. An atomic pointer holds installed services;
 * while it is null, every lookup falls back to the built-in DeviceBackedServices object. Block
 * allocations go straight to one region allocator of the device, while application memory goes
 * through the registry, which spreads it over the small, medium and large allocators.
 */
#include "context/cuda_context_device_services.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <quorvane/library_context.h>

#include "context/device.h"
#include "context/device_info_record.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"

namespace quorvane {

ContextDeviceServices::~ContextDeviceServices() = default;

namespace {

/// Limits of the device size classes, as every device allocation uses them.
constexpr std::uint64_t smallLimitLog2 = 21;
constexpr std::uint64_t mediumLimitLog2 = 26;

// Throws cudaErrorInitializationError when the library context holds no registry, so application
// allocations, frees and text reads fail rather than dereference null.
AllocationRegistry& registry() {
  AllocationRegistry* registry = libraryContext()->allocationRegistry.get();
  if (!registry) throw ApiError(cudaErrorInitializationError, "%s", "The allocation registry does not exist");
  return *registry;
}

/// The services over quorvane::Device: its lazy set-up, region allocators,
/// stream-less copies and fills, and the allocation registry.
class DeviceBackedServices final : public ContextDeviceServices {
public:
  void setUp(Device& device) override { device.lazyInitialize(); }

  std::uint64_t allocate(Device& device, AddressKind kind, std::uint64_t size, std::uint64_t alignment) override {
    return device.setUpAllocators().allocator(kind).allocate(size, alignment);
  }

  void release(Device& device, AddressKind kind, std::uint64_t address, std::uint64_t size) noexcept override {
    device.setUpAllocators().allocator(kind).free(address, size);
  }

  std::uint64_t allocateApplicationMemory(Device& device, std::uint64_t size, std::uint64_t alignment) override {
    DeviceAllocators& allocators = device.setUpAllocators();
    // The registry gets the small allocator with limit 2^21 (2 MiB), the medium one with limit
    // 2^26 (64 MiB), and the large allocator for what exceeds both.
    AllocatorSizeClasses classes{&allocators.allocator(AddressKind::DeviceSmall), smallLimitLog2,
                                 &allocators.allocator(AddressKind::DeviceMedium), mediumLimitLog2};
    return registry().allocate(false, size, alignment, classes, allocators.allocator(AddressKind::DeviceLarge));
  }

  void freeApplicationMemory(std::uint64_t address) override { registry().free(address); }

  // Unlike registry(), a missing registry is no error here: there is then nothing recorded to
  // free.
  void freeContextAllocations(CUDAContext& context) override {
    if (AllocationRegistry* allocations = libraryContext()->allocationRegistry.get())
      allocations->freeContextAllocations(&context);
  }

  void copy(Device& device, void* destination, const void* source, std::uint64_t size, bool toHost) override {
    device.copy(destination, source, size, toHost);
  }

  void zero(Device& device, void* destination, std::uint64_t size) override { device.zero(destination, size); }

  // The record is value-initialised, filled by the device and copied whole, so `record` must hold
  // sizeof(DeviceInfoRecord) bytes.
  void deviceInfoRecord(const Device& device, std::uint8_t* record) override {
    DeviceInfoRecord filled{};
    device.getDeviceInfoRecord(filled);
    std::memcpy(record, &filled, sizeof(filled));
  }

  std::uint64_t userDebugBlock(Device& device) override {
    device.lazyInitialize();
    return reinterpret_cast<std::uint64_t>(device.libraryDeviceContext);
  }

  bool readDeviceText(Device& device, std::uint64_t address, std::size_t maxLength, std::string& text) override {
    PointerInfo info = registry().getPointerInfo(address);
    // A base of 0 means no allocation was found; an address outside [base, base + size) is refused
    // too.
    if (info.base == 0 || address < info.base || address >= info.base + info.size) return false;
    // Clamps to the allocation's end: base 0x1000, size 0x100, address 0x10F0 and maxLength 64
    // read min(64, 16) = 16 bytes.
    std::vector<char> bytes(std::min<std::uint64_t>(maxLength, info.base + info.size - address));
    device.copy(bytes.data(), reinterpret_cast<const void*>(address), bytes.size(), true);
    // strnlen stops at the first NUL or at the clamp, so text with no terminator inside the read
    // is cut there.
    text.assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
    return true;
  }
};

DeviceBackedServices deviceBackedServices;
std::atomic<ContextDeviceServices*> installedServices{nullptr};

} // namespace

ContextDeviceServices& contextDeviceServices() {
  ContextDeviceServices* services = installedServices.load(std::memory_order_acquire);
  return services ? *services : deviceBackedServices;
}

ContextDeviceServices* setContextDeviceServices(ContextDeviceServices* services) {
  // A null previous pointer is reported as the default object, so handing the result back restores
  // what was in use.
  ContextDeviceServices* previous = installedServices.exchange(services, std::memory_order_acq_rel);
  return previous ? previous : &deviceBackedServices;
}

} // namespace quorvane
