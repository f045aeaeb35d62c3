#include "code/registered_symbols.h"

#include <mutex>

#include "code/code_object_registry.h"

namespace quorvane {

namespace {

/// The slot of `ordinal` in `devices`, grown to hold it. The ordinal is
/// checked against the devices first, so that a wild one neither indexes
/// out of bounds nor asks for a huge list.
template <typename Slots> auto& slotFor(Slots& devices, int ordinal, CodeObjectRegistry& owner) {
  std::size_t count = owner.environment().devices().size();
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= count)
    throwDeviceOutOfRange(ordinal, count);
  if (devices.size() <= static_cast<std::size_t>(ordinal))
    devices.resize(static_cast<std::size_t>(ordinal) + 1);
  return devices[ordinal];
}

} // namespace

DeviceKernel* RegisteredKernel::getDeviceKernel(int ordinal) {
  std::lock_guard guard(lock);
  if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < devices.size() && devices[ordinal]) [[likely]]
    return devices[ordinal].get();
  std::unique_ptr<DeviceKernel>& slot = slotFor(devices, ordinal, *owner);
  auto kernel = std::make_unique<DeviceKernel>();
  kernel->symbol = owner->lookupSymbol(ordinal, name, scope, true);
  kernel->descriptor = owner->lookupKernelDescriptor(ordinal, name + ".kd", scope);
  kernel->info = owner->lookupKernelInfo(ordinal, name + ".ki", scope);
  slot = std::move(kernel);
  return slot.get();
}

const LinkedSymbol* RegisteredVariable::getDeviceSymbol(int ordinal) {
  std::lock_guard guard(lock);
  if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < devices.size() && devices[ordinal]) [[likely]]
    return devices[ordinal];
  const LinkedSymbol*& slot = slotFor(devices, ordinal, *owner);
  slot = owner->lookupSymbol(ordinal, name, scope, true);
  return slot;
}

} // namespace quorvane
