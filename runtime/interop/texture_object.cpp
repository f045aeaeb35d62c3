/*
 * Creates, looks up and destroys texture objects. createTextureObject validates the description,
 * allocates an 80-byte descriptor block from the device's small-allocation pool and uploads it
 * with the record's host address in its last word; adoptTextureObject then files the record under
 * the block address, which is the handle. Lookups and destruction check the handle's device, then
 * the live map under one mutex, and destruction frees the block only while its owner word still
 * names the record.
 */
#include "interop/texture_object.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <llvm/ADT/DenseMap.h>

#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "interop/texture_descriptor_block.h"
#include "memory/address_classifier.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"

namespace quorvane {
namespace {

/// The live objects by handle. A record whose block went with its context
/// stays until its handle is destroyed or a new block takes its address.
struct LiveTextureObjects {
  std::mutex mutex;
  llvm::DenseMap<std::uint64_t, std::unique_ptr<TextureObject>> byHandle;
};

LiveTextureObjects& liveObjects() {
  static auto* live = new LiveTextureObjects();  // used until the process ends
  return *live;
}

AllocationRegistry& textureRegistry() { return *libraryContext()->allocationRegistry; }

/// The device whose memory holds the handle's block.
Device& deviceOfHandle(cudaTextureObject_t handle) {
  if (handle == 0) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "texObject");
  const AddressClass place = classifyAddress(handle);
  LibraryContext* context = libraryContext();
  // An address that classifies to no known device is refused before the live map is consulted.
  if (place.device < 0 || static_cast<std::size_t>(place.device) >= context->devices.size())
    refuseValue("texObject == nullptr");
  return *context->devices[place.device];
}

[[noreturn]] void refuseNotLive() {
  throw ApiError(cudaErrorInvalidResourceHandle, "%s", "texObject is not a live texture object");
}

/// Whether the block at `handle` still holds `object`: the memory is still
/// allocated and its last word names the record.
bool blockHolds(Device& device, cudaTextureObject_t handle, const TextureObject* object) {
  {
    AllocationRegistry& allocations = textureRegistry();
    std::shared_lock lock(allocations.registryLock());
    if (!allocations.findAllocation(handle)) return false;
  }
  std::uint64_t owner = 0;
  // Another allocation may now occupy the address, so the owner word, not the allocation alone,
  // decides whether the block is still this record's.
  device.copy(&owner, reinterpret_cast<const void*>(handle + textureBlockOwnerOffset), sizeof owner, true);
  return owner == reinterpret_cast<std::uint64_t>(object);
}

} // namespace

void createTextureObject(TextureObject& out, Device& device, const TextureResource& resource,
                         const cudaTextureDesc& texture, const cudaResourceViewDesc* view) {
  // The handle is set only at the end, so a throw anywhere leaves blockAddress 0.
  out.blockAddress = 0;
  out.resource = resource.resource;
  out.texture = texture;
  out.hasView = view != nullptr;
  if (view) out.view = *view;
  out.dataAddress = resource.address;

  ValidatedTexture validated;
  validateTextureObject(validated, device, resource, texture, view);

  device.lazyInitialize();
  MemoryAllocator& small = device.setUpAllocators().allocator(AddressKind::DeviceSmall);
  const std::uint64_t block = textureRegistry().allocateFrom(small, true, sizeof(TextureDescriptorBlock),
                                                      textureBlockAlignment);
  // Encoding or upload failures free the block before rethrowing, so no device memory outlives a
  // failed creation.
  try {
    const TextureDescriptorBlock image =
        buildDescriptorBlock(validated, resource.width, block, reinterpret_cast<std::uint64_t>(&out));
    device.copy(reinterpret_cast<void*>(block), &image, sizeof image, false);
  } catch (...) {
    textureRegistry().free(block);
    throw;
  }
  out.blockAddress = block;
}

cudaTextureObject_t adoptTextureObject(std::unique_ptr<TextureObject> object) {
  const std::uint64_t handle = object->blockAddress;
  LiveTextureObjects& live = liveObjects();
  // Declared before the lock, so a replaced record is deleted after the mutex is released.
  std::unique_ptr<TextureObject> stale;
  std::lock_guard lock(live.mutex);
  // operator[] inserts an empty slot for a new handle; an existing slot holds an earlier record at
  // this address, which is replaced.
  std::unique_ptr<TextureObject>& slot = live.byHandle[handle];
  stale = std::move(slot);
  slot = std::move(object);
  return handle;
}

TextureObject textureObjectOf(cudaTextureObject_t handle) {
  // Called only for its null and device checks; the device itself is not needed.
  deviceOfHandle(handle);
  LiveTextureObjects& live = liveObjects();
  std::lock_guard lock(live.mutex);
  auto found = live.byHandle.find(handle);
  if (found == live.byHandle.end()) refuseNotLive();
  // Returns a copy, so the caller holds nothing the map can delete.
  return *found->second;
}

void destroyTextureObject(cudaTextureObject_t handle) {
  Device& device = deviceOfHandle(handle);
  std::unique_ptr<TextureObject> object;
  {
    LiveTextureObjects& live = liveObjects();
    std::lock_guard lock(live.mutex);
    auto found = live.byHandle.find(handle);
    if (found == live.byHandle.end()) refuseNotLive();
    object = std::move(found->second);
    live.byHandle.erase(found);
  }
  // When the block went with its context, the address may belong to other memory, which must not
  // be freed here.
  if (blockHolds(device, handle, object.get())) textureRegistry().free(handle);
}

} // namespace quorvane
