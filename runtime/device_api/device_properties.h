// The runtime's device-properties record, filled from the same sources as
// the attributes.
#pragma once

#include <string_view>

#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "context/device_query_sources.h"

namespace quorvane {

static_assert(sizeof(cudaDeviceProp) == 1032, "the 12.x properties record");

/// Clears all 1032 bytes of `out`, then writes every field the runtime
/// answers; `name` is cut to 255 bytes and always NUL-terminated.
QUORVANE_EXPORT cudaDeviceProp& fillDeviceProperties(const DeviceQuerySources& sources,
                                                     std::string_view name, cudaDeviceProp& out);

} // namespace quorvane
