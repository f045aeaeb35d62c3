#include "memory/memory_pool.h"

#include "foundation/api_error.h"
#include "memory/allocator_settings.h"
#include "memory/device_allocators.h"
#include "memory/device_memory_allocator.h"
#include "memory/host_memory_allocator.h"
#include "memory/memory_device.h"
#include "memory/process_allocators.h"

namespace quorvane {
namespace {

bool isManaged(cudaMemAllocationType type) { return static_cast<int>(type) == 2; }

/// The parents of a pool: its location's medium and large allocators.
struct Parents {
  MemoryAllocator& medium;
  MemoryAllocator& large;
};

Parents processParents(AddressKind medium, AddressKind large) {
  ProcessAllocators& process = processAllocators();
  return {process.allocator(medium), process.allocator(large)};
}

/// The parents of a pool and, for device pools, its device.
Parents parentsOf(const cudaMemPoolProps& props, MemoryDevice*& device) {
  switch (static_cast<int>(props.location.type)) {
  case cudaMemLocationTypeInvalid: return processParents(AddressKind::ManagedMedium, AddressKind::ManagedLarge);
  case cudaMemLocationTypeDevice: {
    const MemoryTopology& topology = memoryTopology();
    device = topology.deviceOrNull(props.location.id);
    if (!device)
      throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", props.location.id,
                     static_cast<unsigned long>(topology.deviceCount()));
    DeviceAllocators& set = device->setUpAllocators();
    return {set.allocator(AddressKind::DeviceMedium), set.allocator(AddressKind::DeviceLarge)};
  }
  case 2:
    return isManaged(props.allocType) ? processParents(AddressKind::ManagedMedium, AddressKind::ManagedLarge)
                                      : processParents(AddressKind::HostMedium, AddressKind::HostLarge);
  case 3:
  case 4: throw ApiError(cudaErrorNotSupported, "Numa nodes are not supported yet");
  default: throw ApiError(cudaErrorInvalidValue, "Passed location type is invalid");
  }
}

void checkProperties(const cudaMemPoolProps& props, std::uint64_t size) {
  const int location = static_cast<int>(props.location.type);
  const int type = static_cast<int>(props.allocType);
  if (size > MemoryPool::largestSize)
    throw ApiError(cudaErrorInvalidValue, "Passed maxSize should be at most 512 GiB.");
  if (type == 0) throw ApiError(cudaErrorInvalidValue, "Passed allocation type is invalid");
  if (location == 0 && !isManaged(props.allocType))
    throw ApiError(cudaErrorInvalidValue, "cudaMemLocationTypeNone should be paired with a managed memory pool");
  if ((location == 0 || (location == 2 && type == cudaMemAllocationTypePinned)) && props.handleTypes != 0)
    throw ApiError(cudaErrorInvalidValue, "IPC is not supported on a pinned host memory pool.");
  if (location == cudaMemLocationTypeDevice && isManaged(props.allocType))
    throw ApiError(cudaErrorInvalidValue, "cudaMemLocationTypeDevice can't be paired with cudaMemAllocationTypeManaged");
}

/// A pool allocator over `parent`'s whole region with its block size; it
/// borrows the region as it grows. Committed blocks pass between the two,
/// so the pool allocator backs and frees them exactly as its parent does.
std::unique_ptr<MemoryAllocator> poolAllocatorOver(MemoryAllocator& parent, MemoryDevice* device, bool pinnedHost,
                                                   bool collect) {
  const std::uint64_t base = parent.base(), span = parent.size();
  if (device) {
    const auto& parentDevice = static_cast<DeviceMemoryAllocator&>(parent);
    return std::make_unique<DeviceMemoryAllocator>(base, span, parent.blockLog2(), MemoryPool::unitLog2, device, true,
                                                   0, parentDevice.flags(), false, collect,
                                                   parentDevice.deviceLocalMemory(), parentDevice.fallback());
  }
  // Pools of the host location type belong to no device. Pools without a
  // location belong to the device of the calling thread's context, which
  // needs contexts; until then they belong to none either. A managed
  // parent's blocks are shared virtual memory when XNACK is on, and the
  // pool's are freed down the same path.
  const HostMemoryFlags& parentFlags = static_cast<HostMemoryAllocator&>(parent).flags();
  return std::make_unique<HostMemoryAllocator>(base, span, parent.blockLog2(), MemoryPool::unitLog2, nullptr,
                                               pinnedHost, 0, parentFlags, false, collect);
}

} // namespace

MemoryPool::MemoryPool(const cudaMemPoolProps& props, bool defaultPool)
    : locationType(props.location.type), locationId(props.location.id), allocationType(props.allocType),
      defaultPool(defaultPool) {
  MemoryDevice* device = nullptr;
  const Parents parents = parentsOf(props, device);
  const std::uint64_t block = parents.large.blockSize();
  const std::uint64_t requested = props.maxSize ? props.maxSize : defaultSize;
  const std::uint64_t size = requested > largestSize ? requested : (requested + block - 1) & ~(block - 1);
  checkProperties(props, size);
  maxSize_ = size;

  // Each pool allocator spans its parent's region and borrows a range of it
  // whenever an allocation finds no room, both within the maximum size:
  // nothing is reserved before the pool is used.
  const bool collect = AllocatorSettings::readCollectOnOutOfMemory();
  const bool pinnedHost = static_cast<int>(locationType) == 2 && allocationType == cudaMemAllocationTypePinned;
  allocators_ = std::make_unique<PoolAllocators>(poolAllocatorOver(parents.medium, device, pinnedHost, collect),
                                                 parents.medium,
                                                 poolAllocatorOver(parents.large, device, pinnedHost, collect),
                                                 parents.large, size);
}

MemoryPool::~MemoryPool() {
  if (allocators_) handBack();
}

bool MemoryPool::tryRetain() noexcept {
  std::uint64_t count = references_.load(std::memory_order_relaxed);
  do {
    if (count == 0) return false;
  } while (!references_.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
  return true;
}

void MemoryPool::release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) handBack();
}

void MemoryPool::handBack() {
  allocators_->returnBorrowedAddressSpace();
  allocators_.reset();
}

} // namespace quorvane
