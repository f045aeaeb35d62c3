/*
 * Keeps one primary context per device as a plain pointer beside a created flag, both set once
 * under the device's primary-context mutex and then read by lock-free fast paths. All callers
 * reach the context through primaryContextLocked, which builds it on first use (binding managed
 * variables before publishing it) or rebuilds it after a reset. Retain, release, reset and state
 * queries take the device's mutex and treat a created but inactive context as absent. The runtime
 * hold is a separate atomic flag that a final release respects and a reset clears.
 */
#include "context/primary_context.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/library_context_access.h"
#include "context/managed_variable_binding.h"
#include "foundation/initialized_context.h"

namespace quorvane {
namespace {

/// The created flag is written under the device's primary-context mutex and
/// read without it on the fast path.
std::atomic_ref<std::uint8_t> createdFlag(Device& device) {
  // The flag is a plain byte field, so every access goes through an atomic_ref; isPrimaryContext
  // builds its own the same way.
  return std::atomic_ref<std::uint8_t>(device.primaryContextCreated);
}

/// The device's primary context, built (or rebuilt) if needed; the caller
/// holds the device's primary-context mutex.
CUDAContext& primaryContextLocked(Device& device) {
  if (createdFlag(device).load(std::memory_order_acquire)) {
    device.primaryContext->rebuildIfNeeded();
  } else {
    auto context = std::make_unique<CUDAContext>(&device, 0);
    // A new context is not yet held by the runtime, so a final release may reset it until
    // holdForRuntime claims it.
    context->runtimeHold.store(CUDAContext::RuntimeHold::unheld, std::memory_order_release);
    // A failure leaves the device without a primary context; the next call
    // tries again.
    bindManagedVariables(*libraryContext(), device);
    // Ownership moves to the device only after binding succeeds; if bindManagedVariables throws,
    // the unique_ptr frees the half-made context.
    device.primaryContext = context.release();
    // The release store follows the pointer write and pairs with the acquire loads here and in
    // getPrimaryContext, so a reader seeing 1 also sees the pointer.
    createdFlag(device).store(1, std::memory_order_release);
  }
  device.primaryContext->markActive();
  return *device.primaryContext;
}

/// The primary context when it exists and is active, else null; lock held.
CUDAContext* primaryContextInUse(Device& device) {
  if (!createdFlag(device).load(std::memory_order_acquire)) return nullptr;
  CUDAContext* context = device.primaryContext;
  // A created context that was reset inactive counts as not in use, so release, reset and state
  // see nothing.
  return context->isActive() ? context : nullptr;
}

[[noreturn]] void throwNotRetained() {
  throw ApiError(cudaErrorDeviceUninitialized, "%s",
                 "Released primary context has not been previously retained");
}

} // namespace

Device* LibraryContext::getDevice(int ordinal) {
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= devices.size())
    throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", ordinal,
                   static_cast<unsigned long>(devices.size()));
  return devices[ordinal].get();
}

int LibraryContext::getDefaultDeviceIndex() {
  if (devices.empty()) throw ApiError(cudaErrorNoDevice, "%s", "No usable CUDA devices found.");
  for (const auto& device : devices)
    if (device->enabled.load(std::memory_order_acquire) & 1) return static_cast<int>(device->ordinal);
  throw ApiError(cudaErrorNoDevice, "%s", "All usable CUDA devices are not currently enabled.");
}

CUDAContext* LibraryContext::getPrimaryContext(int ordinal) {
  Device& device = *getDevice(ordinal);
  // The lock-free path serves only a built context; an unbuilt or rebuild-pending one falls
  // through to the mutex.
  if (createdFlag(device).load(std::memory_order_acquire)) {
    CUDAContext* context = device.primaryContext;
    if (context->isBuilt()) [[likely]] {
      context->markActive();
      return context;
    }
  }
  std::lock_guard<std::mutex> lock(device.primaryContextMutex);
  return &primaryContextLocked(device);
}

void LibraryContext::setValidDevices(const int* ordinals, std::uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex);
  // The whole list is checked first: a refused list changes nothing.
  for (std::uint64_t i = 0; i < count; ++i)
    if (ordinals[i] < 0 || static_cast<std::size_t>(ordinals[i]) >= devices.size())
      throw ApiError(cudaErrorInvalidDevice, "%s", "Device index is out of range.");
  // All devices are cleared before the listed ones are set, so a count of 0 disables every device
  // and getDefaultDeviceIndex then throws; duplicate ordinals are harmless.
  for (const auto& device : devices) device->enabled.exchange(0, std::memory_order_acq_rel);
  for (std::uint64_t i = 0; i < count; ++i)
    devices[static_cast<std::size_t>(ordinals[i])]->enabled.exchange(1, std::memory_order_acq_rel);
}

CUDAContext* retainPrimaryContext(int ordinal) {
  Device& device = *initializedLibraryContext().getDevice(ordinal);
  std::lock_guard<std::mutex> lock(device.primaryContextMutex);
  CUDAContext& context = primaryContextLocked(device);
  context.retainCount.fetch_add(1, std::memory_order_acq_rel);
  context.markActive();
  return &context;
}

void releasePrimaryContext(int ordinal, bool strict) {
  Device& device = *initializedLibraryContext().getDevice(ordinal);
  std::lock_guard<std::mutex> lock(device.primaryContextMutex);
  CUDAContext* context = primaryContextInUse(device);
  if (!context) {
    if (strict) throwNotRetained();
    return;
  }
  // fetch_sub returns the prior count; 0 means it wrapped below zero, so it is restored and
  // treated as never retained. With a count of 1, old is 1 and the context resets unless the
  // runtime holds it.
  std::uint32_t old = context->retainCount.fetch_sub(1, std::memory_order_acq_rel);
  if (old == 0) {
    context->retainCount.fetch_add(1, std::memory_order_acq_rel);
    context->markActive();
    if (strict) throwNotRetained();
    return;
  }
  // The runtime still uses a context it holds.
  if (old == 1 && context->runtimeHold.load(std::memory_order_acquire) != CUDAContext::RuntimeHold::held)
    context->reset(true);
}

void resetPrimaryContext(int ordinal) {
  Device& device = *initializedLibraryContext().getDevice(ordinal);
  std::lock_guard<std::mutex> lock(device.primaryContextMutex);
  if (CUDAContext* context = primaryContextInUse(device)) context->reset(true);
}

void resetPrimaryContextOf(CUDAContext& context, bool clearActive) {
  std::lock_guard<std::mutex> lock(context.device->primaryContextMutex);
  context.reset(clearActive);
}

PrimaryContextState primaryContextState(int ordinal) {
  Device& device = *initializedLibraryContext().getDevice(ordinal);
  std::lock_guard<std::mutex> lock(device.primaryContextMutex);
  PrimaryContextState state;
  if (CUDAContext* context = primaryContextInUse(device)) {
    std::lock_guard<std::recursive_mutex> contextLock(context->mutex);
    state.flags = context->deviceFlags;
    state.active = true;
  }
  return state;
}

void holdForRuntime(CUDAContext& context) {
  // Read first: cudaSetDevice takes it on every call.
  auto unheld = CUDAContext::RuntimeHold::unheld;
  // The relaxed pre-check keeps the common already-held case free of a compare-and-swap; the swap
  // lets one thread win a race to take the hold.
  if (context.runtimeHold.load(std::memory_order_relaxed) != unheld) return;
  if (context.runtimeHold.compare_exchange_strong(unheld, CUDAContext::RuntimeHold::held, std::memory_order_acq_rel))
    context.markActive();
}

bool isPrimaryContext(const CUDAContext& context) {
  Device& device = *context.device;
  // The flag is checked first, so the pointer is read only once it has been published.
  return std::atomic_ref<std::uint8_t>(device.primaryContextCreated).load(std::memory_order_acquire) &&
         device.primaryContext == &context;
}

void ensurePrimaryContextBuilt(CUDAContext& context) {
  // The identity check runs without the mutex; the lock is taken only to rebuild.
  if (!isPrimaryContext(context))
    throw ApiError(cudaErrorDeviceUninitialized, "%s", "The current context has been destroyed");
  std::lock_guard<std::mutex> lock(context.device->primaryContextMutex);
  context.rebuildIfNeeded();
}

} // namespace quorvane
