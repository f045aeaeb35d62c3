/*
 * Provides the device services that contexts use, backed by the runtime's Device: region
 * allocations from the device's allocators, application allocations through the library's
 * allocation registry, synchronous HSA copies and fills, the device info record and reading text
 * from device memory. Callers reach them through contextDeviceServices, which returns a
 * replacement installed with setContextDeviceServices when there is one and the Device-backed
 * services otherwise. The allocate and release paths first run the device's allocator set-up, so
 * they work before the device's full lazy set-up has run.
 */
#include "core/cuda_context_device_services.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <quorvane/library_context.h>

#include "core/api_error.h"
#include "core/device.h"
#include "core/library_context_access.h"
#include "device_api/device_info_record.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_primitives.h"

namespace quorvane {

ContextDeviceServices::~ContextDeviceServices() = default;

namespace {

/// Limits of the device size classes, as every device allocation uses them.
constexpr std::uint64_t smallLimitLog2 = 21;
// Both limits are log2 byte sizes, 2^21 = 2 MiB and 2^26 = 64 MiB, and are passed alongside the
// small and medium allocators.
constexpr std::uint64_t mediumLimitLog2 = 26;

// Throws cudaErrorInitializationError when there is no registry, whereas freeContextAllocations
// skips silently in that case.
AllocationRegistry& registry() {
  AllocationRegistry* registry = libraryContext()->allocationRegistry.get();
  if (!registry) throw ApiError(cudaErrorInitializationError, "%s", "The allocation registry does not exist");
  return *registry;
}

/// The services over quorvane::Device. Contexts need the device's region
/// allocators and synchronous copies, not its queues, so the set-up they run
/// is the allocator step of the device's lazy set-up; copies and fills are
/// the synchronous HSA ones. The user debug block comes with the full lazy
/// set-up and is not available before it.
class DeviceBackedServices final : public ContextDeviceServices {
public:
  void setUp(Device& device) override { device.setUpAllocators(); }

  // setUpAllocators runs on every call and its result supplies the allocator, so the set-up is
  // always done before use.
  std::uint64_t allocate(Device& device, AddressKind kind, std::uint64_t size, std::uint64_t alignment) override {
    return device.setUpAllocators().allocator(kind).allocate(size, alignment);
  }

  void release(Device& device, AddressKind kind, std::uint64_t address, std::uint64_t size) noexcept override {
    device.setUpAllocators().allocator(kind).free(address, size);
  }

  std::uint64_t allocateApplicationMemory(Device& device, std::uint64_t size, std::uint64_t alignment) override {
    DeviceAllocators& allocators = device.setUpAllocators();
    AllocatorSizeClasses classes{&allocators.allocator(AddressKind::DeviceSmall), smallLimitLog2,
                                 &allocators.allocator(AddressKind::DeviceMedium), mediumLimitLog2};
    return registry().allocate(false, size, alignment, classes, allocators.allocator(AddressKind::DeviceLarge));
  }

  void freeApplicationMemory(std::uint64_t address) override { registry().free(address); }

  void freeContextAllocations(CUDAContext& context) override {
    if (AllocationRegistry* allocations = libraryContext()->allocationRegistry.get())
      allocations->freeContextAllocations(&context);
  }

  // Both the device and the trailing flag are ignored; every copy is a synchronous HSA copy.
  void copy(Device&, void* destination, const void* source, std::uint64_t size, bool) override {
    hsaCopyMemory(destination, source, size);
  }

  void zero(Device&, void* destination, std::uint64_t size) override { hsaFillMemory(destination, 0, size); }

  void deviceInfoRecord(const Device& device, std::uint8_t* record) override {
    DeviceInfoRecord filled{};
    device.getDeviceInfoRecord(filled);
    std::memcpy(record, &filled, sizeof(filled));
  }

  // Any error from the full lazy set-up is raised first; if it succeeds, the call still ends in
  // cudaErrorNotSupported.
  std::uint64_t userDebugBlock(Device& device) override {
    device.lazyInitialize();
    throw ApiError(cudaErrorNotSupported, "%s", "The device user debug block is not available in this build");
  }

  bool readDeviceText(Device&, std::uint64_t address, std::size_t maxLength, std::string& text) override {
    PointerInfo info = registry().getPointerInfo(address);
    // Returns false when the address lies in no registered allocation. Example: base 0x1000, size
    // 0x100, address 0x10F0 and maxLength 64 give min(64, 0x10) = 16 bytes read, and the text ends
    // at the first NUL or after 16 characters.
    if (info.base == 0 || address < info.base || address >= info.base + info.size) return false;
    std::vector<char> bytes(std::min<std::uint64_t>(maxLength, info.base + info.size - address));
    hsaCopyMemory(bytes.data(), reinterpret_cast<const void*>(address), bytes.size());
    text.assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
    return true;
  }
};

DeviceBackedServices deviceBackedServices;
std::atomic<ContextDeviceServices*> installedServices{nullptr};

} // namespace

ContextDeviceServices& contextDeviceServices() {
  // This acquire load pairs with the acq_rel exchange in setContextDeviceServices.
  ContextDeviceServices* services = installedServices.load(std::memory_order_acquire);
  return services ? *services : deviceBackedServices;
}

ContextDeviceServices* setContextDeviceServices(ContextDeviceServices* services) {
  ContextDeviceServices* previous = installedServices.exchange(services, std::memory_order_acq_rel);
  // When nothing was installed, the built-in services are returned, so passing the result back
  // restores the previous behaviour.
  return previous ? previous : &deviceBackedServices;
}

} // namespace quorvane
