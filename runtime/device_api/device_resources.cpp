// Device-resource queries, descriptors and the SM split, for both APIs.
#include "device_api/device_resources.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <cuda_runtime_api.h>

#include "context/device.h"
#include "foundation/api_result_call.h"
#include "foundation/initialized_context.h"
#include "foundation/platform_status.h"
#include "device_api/context_api_support.h"
#include "engine/api/stream_operations.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::DeviceResourceEntry;

namespace {

constexpr int typeInvalid = CU_DEV_RESOURCE_TYPE_INVALID;
constexpr int typeSm = CU_DEV_RESOURCE_TYPE_SM;
// A split whose flags hold any bit outside these two fails with invalid value.
constexpr unsigned knownSplitFlags =
    CU_DEV_SM_RESOURCE_SPLIT_IGNORE_SM_COSCHEDULING | CU_DEV_SM_RESOURCE_SPLIT_MAX_POTENTIAL_CLUSTER_SIZE;
// Byte offset of the SM count inside a resource record. Records are read and written through
// memcpy at this offset, so their alignment does not matter.
constexpr std::size_t smCountOffset = QUORVANE_DEV_RESOURCE_DATA_OFFSET;

// Reads the SM count from a raw record, whichever API's struct the pointer came from.
std::uint32_t smCountOf(const void* record) {
  std::uint32_t count = 0;
  std::memcpy(&count, static_cast<const std::uint8_t*>(record) + smCountOffset, sizeof(count));
  return count;
}

// The type is the first int of every record.
int typeOf(const void* record) {
  int type = 0;
  std::memcpy(&type, record, sizeof(type));
  return type;
}

/// An SM record: the type and the count are its only fields the runtime
/// fills in; the rest of `record` is left as it was.
void writeSmRecord(void* record, std::uint32_t count) {
  std::memcpy(record, &typeSm, sizeof(typeSm));
  std::memcpy(static_cast<std::uint8_t*>(record) + smCountOffset, &count, sizeof(count));
}

/// `base` (a whole record) with another SM count, written to `target`.
void writeSmShare(void* target, const void* base, std::uint32_t count) {
  // memmove also copes with a target that is the base record itself. The whole record is copied
  // before the SM fields are overwritten, so the share's other fields match the base.
  std::memmove(target, base, sizeof(DeviceResourceEntry));
  writeSmRecord(target, count);
}

// Workqueue types are refused as not supported, and the invalid type as an invalid value. Every
// other type passes, including types that this file never fills.
void checkType(int type) {
  if (type == CU_DEV_RESOURCE_TYPE_WORKQUEUE_CONFIG || type == CU_DEV_RESOURCE_TYPE_WORKQUEUE)
    throw ApiError(cudaErrorNotSupported, "%s", "Unimplemented for now.");
  if (type == typeInvalid) throw ApiError(cudaErrorInvalidValue, "%s", "Invalid resource type.");
}

} // namespace

// The null and type checks run before initialization. A non-SM type that passes checkType returns
// with the record untouched.
void getDevResource(void* resource, int dev, int type) {
  checkNotNull(resource, "resource");
  checkType(type);
  // Types beyond those known name nothing to report.
  if (type != typeSm) return;
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  quorvane::Device& device = *library.getDevice(dev);
  std::uint32_t count = 0;
  // The device's cooperative compute unit count becomes the SM count. A failed query becomes
  // invalid value with this message.
  quorvane::checkHsa(
      hsa_agent_get_info(device.agent,
                         static_cast<hsa_agent_info_t>(HSA_AMD_AGENT_INFO_COOPERATIVE_COMPUTE_UNIT_COUNT), &count),
      cudaErrorInvalidValue, "Cannot query the total number of compute units.");
  writeSmRecord(resource, count);
}

void getContextResource(quorvane::CUDAContext& context, void* resource, int type) {
  checkNotNull(resource, "resource");
  checkType(type);
  // A context with derived resources answers with the first SM record among them, copied whole. A
  // context without them, or one whose list holds no SM record, falls through to its device's full
  // count.
  if (type == typeSm && context.derived) {
    for (const DeviceResourceEntry& record : context.derived->resources) {
      if (typeOf(&record) != typeSm) continue;
      std::memcpy(resource, &record, sizeof(record));
      return;
    }
  }
  // Non-SM types also end here, where getDevResource returns without writing.
  getDevResource(resource, static_cast<int>(context.device->ordinal), type);
}

void streamGetDevResource(CUstream handle, void* resource, int type) {
  // The handle is checked before it is resolved. Unlike the context queries, only the SM type is
  // accepted.
  checkNotNull(handle, "hStream");
  quorvane::Stream& stream = resolveStream(handle);
  if (type != typeSm) throw ApiError(cudaErrorInvalidValue, "%s", "type != cudaDevResourceTypeSm");
  quorvane::CUDAContext* green = greenContextOf(stream);
  // `use` holds the green context until the query returns. A stream without one gets a null use,
  // and its own context is queried.
  quorvane::ContextUse use(green ? quorvane::ContextUse::live(green) : quorvane::ContextUse(nullptr));
  getContextResource(green ? *green : contextOf(stream), resource, type);
}

// Splits the input's SM count into groups of perGroup and puts what is left in remaining; both
// output pointers may be null.
void splitSmResourceByCount(void* result, unsigned* groupCount, const void* input, void* remaining,
                            unsigned useFlags, unsigned minCount) {
  checkNotNull(groupCount, "nbGroups");
  checkNotNull(input, "input");
  if (typeOf(input) != typeSm)
    throw ApiError(cudaErrorInvalidValue, "%s", "The input resource is not an SM resource.");
  if (useFlags & ~knownSplitFlags)
    throw ApiError(cudaErrorInvalidValue, "useFlags (0x%x) contain unknown bits", useFlags);
  // A compute unit is the smallest share; a group has at least one.
  std::uint32_t perGroup = minCount == 0 ? 1 : minCount;
  std::uint32_t available = smCountOf(input);
  // With 60 SMs and minCount 8, this gives 7 groups and a remainder of 4. If result is given and
  // *groupCount is 3, there are 3 groups and the remainder is 60 - 24 = 36.
  std::uint32_t groups = available / perGroup;
  // With result null the group count is not capped and no group is written, so a caller can learn
  // how many groups fit before a second call.
  if (result && *groupCount < groups) groups = *groupCount;
  // The input may be one of the outputs: keep the whole record first.
  DeviceResourceEntry base;
  std::memcpy(&base, input, sizeof(base));
  auto* records = static_cast<DeviceResourceEntry*>(result);
  if (records)
    for (std::uint32_t group = 0; group < groups; ++group) writeSmShare(&records[group], &base, perGroup);
  // The remainder record is the base with the leftover count, written even when it is zero.
  if (remaining) writeSmShare(remaining, &base, available - groups * perGroup);
  *groupCount = groups;
}

} // namespace veldo::cuda

namespace {

using veldo::cuda::driverCall;

/// A descriptor's records describe shares of one device: far fewer than
/// this. The bound keeps a count that no caller's array can hold from
/// being copied or sized.
constexpr unsigned maxDescriptorRecords = 1u << 16;

quorvane::CUDAContext* contextHandle(const void* handle) {
  veldo::cuda::checkNotNull(handle, "hCtx");
  // Context and green-context handles both arrive here and are treated as the same context type;
  // const is cast away only to wrap the handle.
  return static_cast<quorvane::CUDAContext*>(const_cast<void*>(handle));
}

void contextResource(const void* handle, void* resource, int type) {
  // The context stays held through the query and is released when `context` goes out of scope.
  quorvane::ContextUse context = quorvane::ContextUse::live(contextHandle(handle));
  veldo::cuda::getContextResource(*context.get(), resource, type);
}

} // namespace

extern "C" {

// Driver exports go through driverCall; runtime exports go through runApiCallInline. Both share
// one body.
QUORVANE_EXPORT CUresult cuDeviceGetDevResource(CUdevice device, CUdevResource* resource, CUdevResourceType type) {
  return driverCall("cuDeviceGetDevResource", [&] { veldo::cuda::getDevResource(resource, device, type); });
}

QUORVANE_EXPORT cudaError_t cudaDeviceGetDevResource(int device, cudaDevResource* resource, cudaDevResourceType type) {
  return quorvane::runApiCallInline("cudaDeviceGetDevResource",
                                    [&] { veldo::cuda::getDevResource(resource, device, type); });
}

QUORVANE_EXPORT CUresult cuCtxGetDevResource(CUcontext hCtx, CUdevResource* resource, CUdevResourceType type) {
  // Plain and green contexts take the same path.
  return driverCall("cuCtxGetDevResource", [&] { contextResource(hCtx, resource, type); });
}

QUORVANE_EXPORT CUresult cuGreenCtxGetDevResource(CUgreenCtx hCtx, CUdevResource* resource, CUdevResourceType type) {
  return driverCall("cuGreenCtxGetDevResource", [&] { contextResource(hCtx, resource, type); });
}

QUORVANE_EXPORT CUresult cuStreamGetDevResource(CUstream hStream, CUdevResource* resource, CUdevResourceType type) {
  return driverCall("cuStreamGetDevResource",
                    [&] { veldo::cuda::streamGetDevResource(hStream, resource, type); });
}

QUORVANE_EXPORT cudaError_t cudaStreamGetDevResource(cudaStream_t hStream, cudaDevResource* resource,
                                                     cudaDevResourceType type) {
  return quorvane::runApiCallInline("cudaStreamGetDevResource",
                                    [&] { veldo::cuda::streamGetDevResource(hStream, resource, type); });
}

QUORVANE_EXPORT CUresult cuDevResourceGenerateDesc(CUdevResourceDesc* phDesc, CUdevResource* resources,
                                                   unsigned int nbResources) {
  return driverCall("cuDevResourceGenerateDesc", [&] {
    veldo::cuda::checkNotNull(phDesc, "phDesc");
    // The bound is checked before resources is dereferenced or anything is allocated.
    if (nbResources > maxDescriptorRecords)
      throw quorvane::ApiError(cudaErrorInvalidValue, "nbResources (%u) exceeds the %u records a descriptor holds",
                               nbResources, maxDescriptorRecords);
    // A count of 0 allows a null array and yields an empty descriptor.
    if (nbResources > 0) veldo::cuda::checkNotNull(resources, "resources");
    // The descriptor stays owned here until release, so a throw from append frees it and leaves
    // *phDesc unwritten.
    auto descriptor = std::make_unique<CUdevResourceDesc_st>();
    auto* first = reinterpret_cast<const quorvane::DeviceResourceEntry*>(resources);
    if (nbResources > 0) descriptor->records.append(first, first + nbResources);
    *phDesc = descriptor.release();
  });
}

QUORVANE_EXPORT CUresult cuDevSmResourceSplitByCount(CUdevResource* result, unsigned int* nbGroups,
                                                     const CUdevResource* input, CUdevResource* remaining,
                                                     unsigned int useFlags, unsigned int minCount) {
  // Both APIs share one split body, so their results match for the same input.
  return driverCall("cuDevSmResourceSplitByCount", [&] {
    veldo::cuda::splitSmResourceByCount(result, nbGroups, input, remaining, useFlags, minCount);
  });
}

QUORVANE_EXPORT cudaError_t cudaDevSmResourceSplitByCount(cudaDevResource* result, unsigned int* nbGroups,
                                                          const cudaDevResource* input, cudaDevResource* remaining,
                                                          unsigned int useFlags, unsigned int minCount) {
  return quorvane::runApiCallInline("cudaDevSmResourceSplitByCount", [&] {
    veldo::cuda::splitSmResourceByCount(result, nbGroups, input, remaining, useFlags, minCount);
  });
}

} // extern "C"
