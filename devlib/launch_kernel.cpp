// Until streams exist in libquorvane, the launchers' last step (the stream's
// device and its dispatch builder) fails with "not supported" instead of
// launching nothing; everything before it is built and tested.
#include "launch_kernel.h"

#include <driver_types.h>
#include <veldo/exception.h>

#include "architecture.h"
#include "launch_geometry.h"

extern "C" __attribute__((weak)) std::uint32_t __quorvaneLaunchKernel(void* stream, std::uint64_t w1,
                                                                      std::uint64_t w2, std::uint64_t w3,
                                                                      std::uint64_t w4, const void* args,
                                                                      std::uint64_t argsSize, void** handleSlot);

namespace quorvane::devlib {
namespace {

[[noreturn]] void streamLaunchUnsupported() {
  throw veldo::ErrorCodeException<cudaError>(cudaErrorNotSupported, "%s",
                                             "kernel launches on a stream are not supported yet");
}

} // namespace

std::uint32_t launchKernel(void* stream, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3, std::uint64_t w4,
                           const void* args, std::uint64_t argsSize, void** handleSlot) {
  if (!__quorvaneLaunchKernel) return cudaErrorNotSupported;
  return __quorvaneLaunchKernel(stream, w1, w2, w3, w4, args, argsSize, handleSlot);
}

LaunchDevice streamLaunchDevice(Stream&) { streamLaunchUnsupported(); }

TiledCopyDevice streamTiledCopyDevice(Stream&) { streamLaunchUnsupported(); }

KernelLaunchNode buildStreamLaunchNode(Stream&, KernelArgsLoc, KernelCall&, bool, bool) { streamLaunchUnsupported(); }

} // namespace quorvane::devlib
