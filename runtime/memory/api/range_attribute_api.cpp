// The attributes of a range of managed memory. Advice is accepted and
// ignored and prefetches leave no trace, so every range answers as memory
// that was never advised nor prefetched.
#include <cstdint>
#include <cstring>
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "memory/allocation_registry.h"
#include "memory/api/pointer_attribute.h"

namespace veldo::cuda {
namespace {

/// cudaInvalidDeviceId: no location.
constexpr std::int32_t noDevice = -2;

/// The range must lie inside one managed allocation.
void checkManagedRange(const void* devPtr, std::size_t count) {
  // The pointer is checked before the registry lookup, and a zero count is refused even when the
  // pointer is a valid managed address.
  quorvane::checkNotNull(devPtr, "devPtr");
  if (count == 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "count == 0");
  const auto start = reinterpret_cast<std::uint64_t>(devPtr);
  const quorvane::PointerInfo info = quorvane::initializedLibraryContext().allocationRegistry->getPointerInfo(start);
  // A base of 0 means the registry knows no allocation at start. The size test subtracts instead
  // of adding start + count, so a huge count cannot wrap past the end. Example: base 0x1000, size
  // 0x100, start 0x1080 leaves 0x80 bytes, so a count of 0x80 passes and 0x81 is refused.
  if (info.base == 0 || !quorvane::isManagedMemory(info) || count > info.base + info.size - start)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "the range is not inside one managed allocation");
}

// memcpy stores the 4 bytes without needing data to be aligned for int32_t.
void writeInt(void* data, std::int32_t value) { std::memcpy(data, &value, sizeof value); }

// Checks run in this order: data, then the range, then the size each attribute requires. So a bad
// range is reported before a bad dataSize.
void rangeGetAttribute(void* data, std::size_t dataSize, int attribute, const void* devPtr, std::size_t count) {
  quorvane::checkNotNull(data, "data");
  checkManagedRange(devPtr, count);
  if (attribute == cudaMemRangeAttributeAccessedBy) {
    // One entry per device that was advised to access the range: none.
    if (dataSize == 0 || dataSize % 4 != 0)
      throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "dataSize must be a non-zero multiple of 4");
    // Each 4-byte slot gets noDevice, so no device is listed as advised. Example: dataSize 12
    // writes three entries of -2.
    for (std::size_t offset = 0; offset < dataSize; offset += 4) writeInt(static_cast<char*>(data) + offset, noDevice);
    return;
  }
  // AccessedBy was handled above, so this bounds test admits only the single-value attributes. It
  // depends on the enumeration numbering them contiguously from ReadMostly to
  // LastPrefetchLocationId.
  if (attribute < cudaMemRangeAttributeReadMostly || attribute > cudaMemRangeAttributeLastPrefetchLocationId)
    throw quorvane::ApiError(cudaErrorInvalidValue, "Unknown range attribute %i", attribute);
  // Every single-value attribute answers with one 4-byte int.
  if (dataSize != 4) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "dataSize must be 4");
  // An in-range attribute not listed among the cases reaches default and reports noDevice.
  switch (attribute) {
  case cudaMemRangeAttributeReadMostly:
  case cudaMemRangeAttributePreferredLocationType:
  case cudaMemRangeAttributeLastPrefetchLocationType:
  case cudaMemRangeAttributePreferredLocationId:
  // ReadMostly and the location type and id attributes all read as 0.
  case cudaMemRangeAttributeLastPrefetchLocationId: writeInt(data, 0); break;
  default: writeInt(data, noDevice); break;
  }
}

/// `Attribute` is either API's enumeration; both number alike.
template <typename Attribute>
void rangeGetAttributes(void** data, std::size_t* dataSizes, const Attribute* attributes, std::size_t numAttributes,
                        const void* devPtr, std::size_t count) {
  // The three arrays are checked for null here; their entries are checked one by one in
  // rangeGetAttribute.
  quorvane::checkNotNull(data, "data");
  quorvane::checkNotNull(dataSizes, "dataSizes");
  quorvane::checkNotNull(attributes, "attributes");
  if (numAttributes == 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "numAttributes == 0");
  // Entries are answered in order, so a failure at entry i leaves entries before i already
  // written. The range is checked again for each entry.
  for (std::size_t i = 0; i < numAttributes; ++i)
    rangeGetAttribute(data[i], dataSizes[i], attributes[i], devPtr, count);
}

// Wraps the body in a std::function for runApiCall. The runtime entry points pass 1 as runtimeApi
// and the driver ones pass 0.
template <typename Body> cudaError_t call(const char* apiName, std::uint8_t runtimeApi, Body&& body) {
  std::function<void()> function = std::forward<Body>(body);
  return quorvane::runApiCall(apiName, function, runtimeApi);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaMemRangeGetAttribute(void* data, size_t dataSize, cudaMemRangeAttribute attribute,
                                                     const void* devPtr, size_t count) {
  // The lambda captures the arguments by value.
  return veldo::cuda::call("cudaMemRangeGetAttribute", 1,
                           [=] { veldo::cuda::rangeGetAttribute(data, dataSize, attribute, devPtr, count); });
}

QUORVANE_EXPORT cudaError_t cudaMemRangeGetAttributes(void** data, size_t* dataSizes, cudaMemRangeAttribute* attributes,
                                                      size_t numAttributes, const void* devPtr, size_t count) {
  return veldo::cuda::call("cudaMemRangeGetAttributes", 1, [=] {
    veldo::cuda::rangeGetAttributes(data, dataSizes, attributes, numAttributes, devPtr, count);
  });
}

QUORVANE_EXPORT CUresult cuMemRangeGetAttribute(void* data, size_t dataSize, CUmem_range_attribute attribute,
                                                CUdeviceptr devPtr, size_t count) {
  // The driver result is the runtime call's cudaError_t cast to CUresult.
  return static_cast<CUresult>(veldo::cuda::call("cuMemRangeGetAttribute", 0, [=] {
    // The integer CUdeviceptr is turned into a pointer so the shared range check can be used.
    veldo::cuda::rangeGetAttribute(data, dataSize, attribute, reinterpret_cast<const void*>(devPtr), count);
  }));
}

QUORVANE_EXPORT CUresult cuMemRangeGetAttributes(void** data, size_t* dataSizes, CUmem_range_attribute* attributes,
                                                 size_t numAttributes, CUdeviceptr devPtr, size_t count) {
  return static_cast<CUresult>(veldo::cuda::call("cuMemRangeGetAttributes", 0, [=] {
    veldo::cuda::rangeGetAttributes(data, dataSizes, attributes, numAttributes, reinterpret_cast<const void*>(devPtr),
                                    count);
  }));
}

} // extern "C"
