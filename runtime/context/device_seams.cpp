/*
 * Adapts a Device to the memory-management and code-loading interfaces, forwarding each call to
 * the device. DeviceMemorySeam builds its list of mapped nodes from the device's enabled peer
 * links. Before it asks the device to change peer access, it resolves a peer seam back to that
 * peer's Device. DeviceCodeSeam hands out one of two DeviceCodeRegion adapters, which reach the
 * device's allocator set only when used. It also turns the device's copy and fill events into
 * opaque tokens: each token is a heap-allocated event pointer that waitUpload reads and
 * releaseUpload deletes, so the release must follow the last wait.
 */
#include "context/device_seams.h"

#include <memory>

#include "foundation/api_error.h"
#include "context/device.h"
#include "foundation/hsa_signal.h"
#include "engine/event.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"

namespace quorvane {

DeviceMemorySeam::DeviceMemorySeam(Device& device)
    : MemoryDevice(static_cast<std::int32_t>(device.ordinal), device.kmtNode, device.hostVisibleDeviceMemory != 0),
      device(device) {}

std::vector<std::uint32_t> DeviceMemorySeam::getMappedNodeIds() const {
  std::vector<std::uint32_t> nodes;
  for (const PeerEntry& entry : device.peers) {
    // A peer whose link has an enable count of zero is skipped. The own node is added only when
    // the first enabled peer appears. For example, with own node 2, peer A enabled on node 5 and
    // peer B disabled, the result is {2, 5}.
    if (entry.link->enableCount.load(std::memory_order_acquire) == 0) continue;
    if (nodes.empty()) nodes.push_back(kmtNode);
    nodes.push_back(entry.peer->kmtNode);
  }
  return nodes;
}

DeviceAllocators& DeviceMemorySeam::setUpAllocators() { return device.setUpAllocators(); }

namespace {

Device* deviceOf(MemoryDevice& seam) {
  auto* device = dynamic_cast<DeviceMemorySeam*>(&seam);
  // Only another DeviceMemorySeam passes the cast; any other MemoryDevice gives
  // cudaErrorInvalidDevice.
  if (!device) throw ApiError(cudaErrorInvalidDevice, "%s", "Device is not a peer.");
  return &device->device;
}

} // namespace

void DeviceMemorySeam::enablePeerAccess(MemoryDevice& peer) { device.enablePeerAccess(deviceOf(peer)); }

void DeviceMemorySeam::dropPeerAccess(MemoryDevice& peer) { device.disablePeerAccess(deviceOf(peer)); }

std::uint64_t DeviceCodeRegion::allocate(std::uint64_t size, std::uint64_t alignment) {
  // setUpAllocators builds the allocator set when it is missing, so the first allocation from
  // either region creates it.
  return device_.setUpAllocators().allocator(kind_).allocate(size, alignment);
}

void DeviceCodeRegion::free(std::uint64_t address, std::uint64_t size) noexcept {
  // A range was handed out, so the set exists; the allocator's errors cannot
  // leave a destructor's path.
  try {
    if (DeviceAllocators* set = device_.memory->allocatorsIfSetUp()) set->allocator(kind_).free(address, size);
  } catch (...) {
  }
}

DeviceCodeSeam::DeviceCodeSeam(Device& device)
    : CodeDevice(static_cast<int>(device.ordinal), *device.isa), device(device),
      code_(device, AddressKind::DeviceCode), data_(device, AddressKind::DeviceData) {}

void DeviceCodeSeam::prepareForCode() { device.lazyInitialize(); }

// Executable memory comes from the DeviceCode region and everything else from the DeviceData
// region.
CodeMemoryAllocator& DeviceCodeSeam::codeAllocator(bool executable) { return executable ? code_ : data_; }

// A token is a boxed reference to the upload's completion event.
UploadEvent DeviceCodeSeam::copyAsync(std::uint64_t destination, const void* source, std::uint64_t size) {
  auto event = std::make_unique<Graph::EventPtr>(
      device.copyAsync(reinterpret_cast<void*>(destination), source, size, false));
  // The boxed event pointer leaves the unique_ptr and is owned by the token from here on;
  // releaseUpload deletes it.
  return UploadEvent(*this, reinterpret_cast<std::uintptr_t>(event.release()));
}

UploadEvent DeviceCodeSeam::zeroAsync(std::uint64_t destination, std::uint64_t size) {
  auto event = std::make_unique<Graph::EventPtr>(device.zeroAsync(reinterpret_cast<void*>(destination), size));
  return UploadEvent(*this, reinterpret_cast<std::uintptr_t>(event.release()));
}

std::exception_ptr DeviceCodeSeam::waitUpload(std::uintptr_t token) noexcept {
  // Event::wait also ends when the engine stopped; should it throw (no
  // timestamp frequency), the plain wait still keeps the upload's order.
  const Graph::Event& event = **reinterpret_cast<Graph::EventPtr*>(token);
  try {
    event.wait();
  } catch (...) {
    waitHsaSignal(event, 0);
  }
  // Because the function is noexcept, a failure recorded on the event is returned as a copied
  // exception_ptr instead of being thrown.
  if (const veldo::ErrorCodeException<cudaError>* failure = event.failure()) return std::make_exception_ptr(*failure);
  return nullptr;
}

void DeviceCodeSeam::releaseUpload(std::uintptr_t token) noexcept { delete reinterpret_cast<Graph::EventPtr*>(token); }

} // namespace quorvane
