// The library context's one-time start, run by get(true) on the first call
// that needs devices.
#include <quorvane/library_context.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "core/api_error.h"
#include "core/os_error.h"

namespace quorvane {
namespace {

/// The kernel driver's device files must be usable before anything of HSA is.
void checkPathAccess(const char* path, int mode) {
  if (::eaccess(path, mode) != 0) {
    std::string text = std::string("Error accessing ") + path;
    throwErrno(cudaErrorInitializationError, text.c_str());
  }
}

void checkDeviceFiles() {
  checkPathAccess("/dev/kfd", R_OK | W_OK);
  checkPathAccess("/dev/dri", X_OK);
}

/// The switches that take effect at initialization rather than at load.
void readInitializationSettings(LibraryContext& context) {
  if (const char* priority = std::getenv("CUDA_GRAPHS_USE_NODE_PRIORITY"))
    context.graphNodePriority = priority[0] == '1';
  if (const char* logFile = std::getenv("CUDA_LOG_FILE")) context.errorLog.setOutput(logFile);
}

/// Platform start and device discovery: starting HSA, collecting the agents,
/// turning each GPU with a device library into a device, ordering them,
/// reading the topology and starting the runtime's threads. Until that is in
/// place no GPU is usable, which is the no-device failure.
void discoverDevices(LibraryContext&) {
  throw ApiError(cudaErrorNoDevice, "No GPUs found");
}

} // namespace

void LibraryContext::initialize() {
  checkDeviceFiles();
  readInitializationSettings(*this);
  discoverDevices(*this);
}

} // namespace quorvane
