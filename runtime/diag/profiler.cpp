/*
 * Creates the profiler when VELDO_PROFILE is set, publishes its output as the recorder that API
 * call frames write into, and closes the profile at normal exit. describeProfiledDevice is the
 * device source the output calls for each Device record. flushProfileBeforeAbnormalEnd only posts
 * a frame flush, and no End record is written.
 */
#include "diag/profiler.h"

#include <cstdlib>
#include <memory>

#include <quorvane/library_context.h>

#include "context/device.h"
#include "foundation/environment.h"
#include "foundation/library_context_access.h"
#include "foundation/platform_status.h"
#include "hsa/profiling.h"

namespace quorvane {

// The two flags are read from the environment before output is constructed.
Profiler::Profiler(const char* path)
    : profileKernels(getEnvBool("VELDO_PROFILE_KERNELS", true)),
      profileMemops(getEnvBool("VELDO_PROFILE_MEMOPS", true)),
      output(path, 3, 0, Profile::v0::profileFrameBudget, hsaProfileClock(), describeProfiledDevice) {
  // If this throws, the already constructed output is destroyed, and its destructor closes the
  // profile.
  if (profileMemops)
    checkHsa(hsa_amd_profiling_async_copy_enable(true), cudaErrorInitializationError,
             "Could not enable memory copy profiling");
}

ProfileDeviceInfo describeProfiledDevice(std::int32_t index) {
  // The device is looked up by index in the library context; for an unknown index the lookup
  // raises an error.
  const Device& device = *libraryContext()->getDevice(index);
  ProfileDeviceInfo info;
  info.kmtNodeId = device.kmtNode;
  info.pciLocation = device.pciLocation;
  info.pciDomain = device.pciDomain;
  info.elfMachine = device.isa->elfMachine;
  info.waveSize = device.wavefrontSize;
  info.simdsPerComputeUnit = device.simdsPerComputeUnit;
  info.computeUnitsPerWgp = device.isa->limits->computeUnitsPerMultiprocessor;
  info.computeUnitCount = device.computeUnitCount;
  info.vgprsPerSimd = device.isa->limits->vectorRegistersPerSimd;
  info.sgprsPerSimd = device.isa->limits->scalarRegistersPerSimd;
  info.maxWavesPerComputeUnit = device.maxWavesPerComputeUnit;
  info.maxWorkgroupSize = device.workgroupMaxSize;
  info.groupSegmentSize = device.groupSegmentSize;
  info.maxEngineClockMhz = device.maxClockMhz;
  info.maxMemoryClockMhz = device.memoryClockMhz;
  info.agentName = device.agentName;
  info.vendorName = device.vendorName;
  info.isaName = device.isaName;
  return info;
}

namespace {

/// Stops the frames recording, then writes End and closes the file.
void closeProfileAtExit() {
  LibraryContext* context = libraryContext();
  // The recorder is cleared before closing, so API call frames stop handing calls to an output
  // that is shutting down.
  context->apiCallRecorder.store(nullptr, std::memory_order_release);
  if (context->profiler) context->profiler->output.close();
}

} // namespace

void flushProfileBeforeAbnormalEnd() noexcept {
  Profiler* profiler = libraryContext()->profiler;
  if (!profiler) return;
  try {
    // This posts a frame flush to the writer's queue without waiting for it to run.
    profiler->output.flushFrames();
  } catch (...) {
    // The process ends either way; the profile keeps what it has.
  }
}

void startProfiling(LibraryContext& context) {
  const char* path = std::getenv("VELDO_PROFILE");
  // A second call, or a missing variable, leaves any existing profiler as it is.
  if (!path || context.profiler) return;
  auto profiler = std::make_unique<Profiler>(path);
  // Ownership is released only after construction has succeeded, so a failed constructor publishes
  // nothing.
  context.profiler = profiler.release();
  context.apiCallRecorder.store(&context.profiler->output, std::memory_order_release);
  // The exit handler is registered only once the profiler exists and is published.
  std::atexit(closeProfileAtExit);
}

} // namespace quorvane
