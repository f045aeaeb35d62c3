// Conversions between the driver API's array formats and the runtime's
// channel descriptors.
#pragma once

#include <cstdint>
#include <utility>

#include <cuda.h>
#include <driver_types.h>
#include <quorvane/export.h>

namespace quorvane {

/// The descriptor of `numChannels` channels of `format`; `what` names the
/// caller's structure in messages. Code 801 for formats not converted yet,
/// code 1 for unknown formats and channel counts outside 1 to 4.
QUORVANE_EXPORT void channelDescFromArrayFormat(cudaChannelFormatDesc* out, CUarray_format format,
                                                unsigned numChannels, const char* what);

/// The driver format and channel count of a descriptor; code 1 for the
/// kinds 4 to 31.
QUORVANE_EXPORT std::pair<CUarray_format, unsigned> arrayFormatFromChannelDesc(const cudaChannelFormatDesc& desc);

} // namespace quorvane
