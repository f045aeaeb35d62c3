/*
 * Backs the function entry points: each operation finds a kernel in the registry by its host stub
 * pointer. Most then pick that kernel's code for the current context's device and read its
 * resource usage, kernel info or symbol. Failures are thrown as ApiError or by the check helpers,
 * and the API wrappers turn them into return codes. getFunctionAttribute answers one numbered
 * attribute by filling the whole record first. setFunctionAttribute validates only the dynamic
 * shared memory size.
 */
#include "code/api/function_operations.h"
#include "code/api/occupancy_queries.h"

#include <algorithm>
#include <cstdint>

#include <quorvane/compute_capability_map.h>
#include <quorvane/library_context.h>

#include "code/host_symbol_registries.h"
#include "code/host_symbol_registry.h"
#include "code/registered_symbols.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/capture_guard.h"
#include "foundation/library_context_access.h"
#include "foundation/thread_state.h"
#include "context/kernel_occupancy.h"
#include "device_api/context_api_support.h"

namespace veldo::cuda {
namespace {

// The per-block total that maxDynamicSharedSizeBytes is reported against. setFunctionAttribute
// checks against the device's own groupSegmentSize instead.
constexpr std::uint32_t maxSharedMemoryPerBlock = 65536;

quorvane::Device& currentDevice() {
  return *quorvane::currentContextOf(quorvane::currentThreadState())->device;
}

quorvane::DeviceKernel& kernelOn(const quorvane::Device& device, const void* func) {
  // Picks the kernel's code object for this device by the device's ordinal.
  return *quorvane::kernelRegistry().lookupHostStub(func)->getDeviceKernel(static_cast<int>(device.ordinal));
}

} // namespace

void getFunctionAttributes(cudaFuncAttributes* attr, const void* func) {
  // Capture is checked before the pointers, so a call during capture fails that way even when attr
  // or func is null.
  quorvane::checkNotCapturing("cudaFuncGetAttributes");
  checkNotNull(attr, "attr");
  checkNotNull(func, "func");
  quorvane::Device& device = currentDevice();
  const quorvane::DeviceKernel& kernel = kernelOn(device, func);
  const quorvane::KernelResourceUsage& usage = kernel.descriptor->usage;
  attr->sharedSizeBytes = usage.groupSegmentSize;
  attr->constSizeBytes = 0;
  attr->localSizeBytes = usage.privateSegmentSize;
  // The smallest of three limits: the occupancy model's, the device's workgroup maximum and the
  // kernel's own. For example, 1024, 1024 and 256 give 256.
  attr->maxThreadsPerBlock = static_cast<int>(std::min({quorvane::occupancyModelOf(device, kernel).threadLimit(),
                                                        device.workgroupMaxSize, kernel.info->maxThreadsPerBlock()}));
  // Only vector registers are counted.
  attr->numRegs = static_cast<int>(usage.vgprCount);
  // One capability, looked up from the device's agent name, answers both the PTX and the binary
  // version.
  int capability = static_cast<int>(
      quorvane::libraryContext()->getComputeCapabilityMap()->getComputeCapability(device.agentName));
  attr->ptxVersion = capability;
  attr->binaryVersion = capability;
  attr->cacheModeCA = 1;
  // Whatever static shared memory the kernel uses comes off the per-block total: 4096 static bytes
  // leave 61440 for dynamic use.
  attr->maxDynamicSharedSizeBytes =
      static_cast<int>(maxSharedMemoryPerBlock - static_cast<std::uint32_t>(usage.groupSegmentSize));
  attr->preferredShmemCarveout = 0;
  attr->clusterDimMustBeSet = 0;
  attr->clusterSchedulingPolicyPreference = 0;
  attr->nonPortableClusterSizeAllowed = 0;
}

bool getFunctionAttribute(int* value, int attribute, const void* func) {
  // Value-initialized so that every field starts at zero before getFunctionAttributes fills it.
  cudaFuncAttributes record{};
  getFunctionAttributes(&record, func);
  // Numbers as cuFuncGetAttribute passes them from the driver enum. For 12, 13 and 16 the function
  // writes 0 and returns false, which the caller reports as not supported. An unknown number
  // leaves *value unwritten and still returns true.
  switch (attribute) {
  case 0: *value = record.maxThreadsPerBlock; break;
  case 1: *value = static_cast<int>(record.sharedSizeBytes); break;
  case 2: *value = static_cast<int>(record.constSizeBytes); break;
  case 3: *value = static_cast<int>(record.localSizeBytes); break;
  case 4: *value = record.numRegs; break;
  case 5: *value = record.ptxVersion; break;
  case 6: *value = record.binaryVersion; break;
  case 7: *value = record.cacheModeCA; break;
  case 8: *value = record.maxDynamicSharedSizeBytes; break;
  case 9: *value = record.preferredShmemCarveout; break;
  case 10: *value = record.clusterDimMustBeSet; break;
  // The required cluster width: kernels here never require one.
  case 11: *value = 0; break;
  case 12:
  case 13:
  case 16: *value = 0; return false;
  case 14: *value = record.nonPortableClusterSizeAllowed; break;
  case 15: *value = record.clusterSchedulingPolicyPreference; break;
  default: break;
  }
  return true;
}

void setFunctionAttribute(const void* func, cudaFuncAttribute attr, int value) {
  quorvane::checkNotCapturing("cudaFuncSetAttribute");
  checkNotNull(func, "fn");
  quorvane::Device& device = currentDevice();
  const quorvane::DeviceKernel& kernel = kernelOn(device, func);
  // The kernel lookup above still fails for an unregistered func. Past this point only the dynamic
  // shared memory size is checked, and no attribute is ever stored.
  if (attr != cudaFuncAttributeMaxDynamicSharedMemorySize) return;
  std::uint64_t staticSize = kernel.descriptor->usage.groupSegmentSize;
  // Requested plus static must fit the device. For example, 49152 requested plus 16384 static is
  // 65536, accepted only on a device with at least that much.
  if (static_cast<std::uint64_t>(std::int64_t{value}) + staticSize > device.groupSegmentSize)
    throw quorvane::ApiError(cudaErrorInvalidValue,
                             "Tried to configure a kernel with too much dynamic shared memory (%i bytes)\nMaximum "
                             "per-block on this device: %u bytes\nStatic shared memory for this kernel: %lu "
                             "bytes\nDynamic smem requested: %i bytes",
                             value, device.groupSegmentSize, staticSize, value);
}

void checkFunctionConfiguration(const char* apiName, const void* func) {
  quorvane::checkNotCapturing(apiName);
  checkNotNull(func, "func");
  // Called only for its failure on an unregistered func; the result is unused.
  quorvane::kernelRegistry().lookupHostStub(func);
}

void checkFunctionLoaded(const void* func) {
  checkNotNull(func, "function");
  quorvane::kernelRegistry().lookupHostStub(func);
}

void getRegisteredName(const char** name, const void* func) {
  // The name returned points into the registered entry's string.
  checkNotNull(name, "name");
  *name = quorvane::kernelRegistry().lookupHostStub(func)->name.c_str();
}

void getLinkedName(const char** name, const void* func) {
  checkNotNull(name, "name");
  checkNotNull(func, "func");
  *name = kernelOn(currentDevice(), func).symbol->name.c_str();
}

// strict is the driver form: both outputs are required and func is not checked here. Otherwise
// func is required and a null output is skipped.
void getParameterInfo(const void* func, std::size_t index, std::size_t* offset, std::size_t* size, bool strict) {
  if (strict) {
    checkNotNull(offset, "paramOffset");
    checkNotNull(size, "paramSize");
  } else {
    checkNotNull(func, "func");
  }
  const std::vector<std::uint64_t>& parameters = kernelOn(currentDevice(), func).info->parameters;
  // Indices are zero-based, so a kernel with 3 parameters rejects index 3. The message wording
  // differs between the two forms.
  if (index >= parameters.size())
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s",
                             strict ? "Parameter index out of range" : "paramIndex is out of range");
  // Offset and size both come from the one parameter entry, through KernelInfo's helpers.
  if (offset) *offset = quorvane::KernelInfo::parameterOffset(parameters[index]);
  if (size) *size = quorvane::KernelInfo::parameterSize(parameters[index]);
}

} // namespace veldo::cuda
