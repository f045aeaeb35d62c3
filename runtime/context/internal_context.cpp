// The internal context of each device: the context of the runtime's own
// streams, the helper streams through which a stream plans and runs the
// copies and fills of another device's memory.
//
// No entry point hands it out, so no reset or destroy reaches it: the helper
// streams it lends to streams of other contexts stay while those streams
// still run work planned on them, whatever happens to the device's primary
// context or to the context whose memory they copied. It is built once per
// device and never destroyed, not even at exit, since helper work may still
// run on the scheduler's threads then. What it holds stays bounded: its lent
// streams are reused once their owners are gone and their work is done.
#include <quorvane/library_context.h>

#include <memory>
#include <mutex>

#include "context/cuda_context.h"
#include "context/device.h"

namespace quorvane {
namespace {

/// Non-zero context flags give the small arena and printf ring: the
/// internal context runs only the device libraries' kernels.
constexpr std::uint32_t internalContextFlags = 1;

CUDAContext& buildInternalContext(Device& device) {
  std::lock_guard<std::mutex> lock(device.internalContextMutex);
  if (CUDAContext* built = device.internalContext.load(std::memory_order_acquire)) return *built;
  // A failure leaves the device without one; the next call tries again.
  CUDAContext* context = std::make_unique<CUDAContext>(&device, internalContextFlags).release();
  device.internalContext.store(context, std::memory_order_release);
  return *context;
}

} // namespace

CUDAContext* LibraryContext::getInternalContext(int ordinal) {
  Device& device = *getDevice(ordinal);
  CUDAContext* context = device.internalContext.load(std::memory_order_acquire);
  if (!context) [[unlikely]]
    context = &buildInternalContext(device);
  // Built active, and nothing clears that; the read also publishes the
  // build to this thread for the race checkers.
  if (!context->isActive()) [[unlikely]]
    context->markActive();
  return context;
}

} // namespace quorvane
