// The device attribute switch: which value answers each attribute id.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "context/device_query_sources.h"

namespace quorvane {

/// The highest attribute id the switch knows; every id from 1 to it is either
/// answered or refused.
inline constexpr int lastDeviceAttribute = 147;

/// The answer to `attribute` for a device with these sources; ids the table
/// refuses (0, those above lastDeviceAttribute and the unsupported ones) fail
/// with code 801 "Unsupported attribute: %i".
QUORVANE_EXPORT std::uint32_t deviceAttributeValue(const DeviceQuerySources& sources,
                                                   int attribute);

/// Whether the answer to `attribute` needs the compute capability.
inline bool attributeNeedsComputeCapability(int attribute) {
  return attribute == 75 || attribute == 76;
}

} // namespace quorvane
