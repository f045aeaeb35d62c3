/*
 * Sorts HSAKMT IO-link records into per-device lists, keyed by the ordinal of the device each link
 * leads to.
 */
#include "context/io_links.h"

namespace quorvane {
namespace {

std::int32_t ordinalOfNode(std::span<const std::int32_t> nodeOrdinals, std::uint32_t node) {
  // A node id beyond the end of the map counts as no device.
  return node < nodeOrdinals.size() ? nodeOrdinals[node] : -1;
}

} // namespace

void routeIoLinks(std::uint32_t ownNode, std::span<const HsaIoLinkProperties> records,
                  std::span<const std::int32_t> nodeOrdinals,
                  std::vector<std::vector<HsaIoLinkProperties>>& linksByOrdinal) {
  for (const HsaIoLinkProperties& link : records) {
    if (link.Flags.ui32.NoPeerToPeerDMA) continue;
    if (link.NodeFrom != ownNode && link.NodeTo != ownNode) continue;
    std::int32_t from = ordinalOfNode(nodeOrdinals, link.NodeFrom);
    std::int32_t to = ordinalOfNode(nodeOrdinals, link.NodeTo);
    if (from < 0 || to < 0) continue;
    // With own node 2 and node 5 mapped to ordinal 1, a link 2→5 goes to list 1. linksByOrdinal
    // needs one list for every ordinal that the map holds.
    linksByOrdinal[static_cast<std::size_t>(to)].push_back(link);
  }
}

} // namespace quorvane
