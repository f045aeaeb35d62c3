// The argument checks that the device entry points share.
#pragma once

#include <quorvane/library_context.h>

#include "core/foundation/api_error.h"
#include "core/device.h"

namespace quorvane {

/// Code 1 "`%s` is null" naming the parameter.
inline void checkNotNull(const void* pointer, const char* name) {
  if (!pointer) [[unlikely]]
    throw ApiError(cudaErrorInvalidValue, "`%s` is null", name);
}

/// The device with this ordinal; code 101 "Device ID %i is out of range (%lu
/// devices)" otherwise.
inline Device& deviceAt(LibraryContext& context, int ordinal) {
  std::size_t count = context.devices.size();
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= count) [[unlikely]]
    throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", ordinal,
                   static_cast<unsigned long>(count));
  return *context.devices[static_cast<std::size_t>(ordinal)];
}

} // namespace quorvane
