// Which HSAKMT IO links join two devices, and to which device each leads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <quorvane/export.h>

#include "hsakmt/topology.h"

namespace quorvane {

/// Adds the IO links of the device on node `ownNode` to `linksByOrdinal`
/// (one list per device ordinal). `nodeOrdinals` maps HSAKMT node ids to
/// device ordinals, -1 where a node is no device. A link is kept when peer
/// DMA is allowed, one end is `ownNode` and both ends are devices; it goes
/// to the list of the device it leads to. An end outside `nodeOrdinals`
/// (a node beyond the last device's) is no device.
QUORVANE_EXPORT void routeIoLinks(std::uint32_t ownNode,
                                  std::span<const HsaIoLinkProperties> records,
                                  std::span<const std::int32_t> nodeOrdinals,
                                  std::vector<std::vector<HsaIoLinkProperties>>& linksByOrdinal);

} // namespace quorvane
