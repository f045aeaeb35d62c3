/*
 * Keeps a registry of the devices' copy services that readers consult without a lock.
 * publishCopyDevices swaps in a whole new list under a writer mutex. Lookups read the current list
 * with an acquire load, by identity for a Device and by ordinal for a MemoryDevice.
 */
#include "engine/copy_device.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/api_error.h"
#include "memory/memory_device.h"

namespace quorvane {
namespace {

using CopyDeviceList = std::vector<CopyDevice*>;

/// Published whole and never changed in place; earlier lists stay allocated
/// because readers hold no lock.
std::atomic<const CopyDeviceList*> published{nullptr};

const CopyDeviceList& currentList() {
  static const CopyDeviceList empty;
  const CopyDeviceList* list = published.load(std::memory_order_acquire);
  // Before the first publish, lookups see an empty list: the Device lookup throws and the
  // MemoryDevice lookup returns null.
  return list ? *list : empty;
}

} // namespace

std::int32_t CopyDevice::ordinal() const { return memory.ordinal; }

void publishCopyDevices(CopyDeviceList devices) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<CopyDeviceList>> kept;
  std::lock_guard<std::mutex> lock(mutex);
  // Every published list stays allocated until the process ends, so a reader still walking an
  // older list never sees it freed.
  kept.push_back(std::make_unique<CopyDeviceList>(std::move(devices)));
  published.store(kept.back().get(), std::memory_order_release);
}

CopyDevice& copyDeviceOf(const Device* device) {
  for (CopyDevice* entry : currentList())
    if (&entry->device == device) return *entry;
  throw ApiError(cudaErrorInvalidDevice, "%s", "The device has no copy services");
}

CopyDevice* copyDeviceOf(const MemoryDevice* device) {
  if (!device) return nullptr;
  const CopyDeviceList& list = currentList();
  if (device->ordinal < 0 || static_cast<std::size_t>(device->ordinal) >= list.size()) return nullptr;
  CopyDevice* entry = list[static_cast<std::size_t>(device->ordinal)];
  // A slot that is empty or holds another device's entry gives null rather than a wrong device.
  return entry && &entry->memory == device ? entry : nullptr;
}

} // namespace quorvane
