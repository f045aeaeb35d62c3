/*
 * Gives the out-of-line destructors and the methods of UploadEvent and of the device's linker set.
 * An event waits for and releases its upload through the device's token. The linker set is guarded
 * by its own mutex and is handed out as a copy.
 */
#include "code/code_device.h"

namespace quorvane {

CodeMemoryAllocator::~CodeMemoryAllocator() = default;

CodeDevice::~CodeDevice() = default;

void UploadEvent::wait() {
  if (!device_)
    return;
  // A null exception_ptr means that every byte of the upload was written.
  if (std::exception_ptr failure = device_->waitUpload(token_))
    std::rethrow_exception(failure);
}

void UploadEvent::waitQuietly() noexcept {
  if (device_)
    device_->waitUpload(token_);
}

void UploadEvent::reset() noexcept {
  // std::exchange clears the handle before releasing it, so a second reset or the destructor
  // releases nothing.
  if (CodeDevice* device = std::exchange(device_, nullptr))
    device->releaseUpload(std::exchange(token_, 0));
}

void CodeDevice::addLinker(DeviceLinker* linker) {
  std::lock_guard guard(linkersMutex_);
  linkers_.insert(linker);
}

void CodeDevice::removeLinker(DeviceLinker* linker) {
  std::lock_guard guard(linkersMutex_);
  linkers_.erase(linker);
}

std::set<DeviceLinker*> CodeDevice::linkers() const {
  std::lock_guard guard(linkersMutex_);
  return linkers_;
}

} // namespace quorvane
