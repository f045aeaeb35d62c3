// Which IO-link records become links between devices.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "context/io_links.h"

namespace {

static_assert(sizeof(HsaIoLinkProperties) == 52, "the IO-link record read from HSAKMT");

HsaIoLinkProperties link(std::uint32_t from, std::uint32_t to, std::uint32_t type = 2,
                         bool noPeerDma = false) {
  HsaIoLinkProperties record{};
  record.IoLinkType = type;
  record.NodeFrom = from;
  record.NodeTo = to;
  record.Flags.ui32.NoPeerToPeerDMA = noPeerDma;
  return record;
}

TEST(IoLinks, KeepsLinksBetweenDevicesForTheDeviceTheyLeadTo) {
  // Node 0 is the CPU, nodes 1 and 2 devices 1 and 0, node 3 no device.
  const std::vector<std::int32_t> nodeOrdinals = {-1, 1, 0, -1};
  const HsaIoLinkProperties records[] = {
      link(1, 2, 11),       // kept, for the device on node 2
      link(1, 0),           // the CPU is no device
      link(1, 3),           // neither is node 3
      link(1, 2, 2, true),  // no peer DMA
      link(2, 1),           // kept, for the device on node 1
      link(2, 2),           // neither end is node 1
  };
  std::vector<std::vector<HsaIoLinkProperties>> links(2);
  quorvane::routeIoLinks(1, records, nodeOrdinals, links);
  ASSERT_EQ(links[0].size(), 1u);
  EXPECT_EQ(links[0][0].NodeFrom, 1u);
  EXPECT_EQ(links[0][0].IoLinkType, 11u);
  ASSERT_EQ(links[1].size(), 1u);
  EXPECT_EQ(links[1][0].NodeFrom, 2u);
}

TEST(IoLinks, EndsOutsideTheNodeTableAreNoDevices) {
  const std::vector<std::int32_t> nodeOrdinals = {-1, 0};
  const HsaIoLinkProperties records[] = {link(1, 2), link(1, 0xFFFFFFFF), link(7, 1)};
  std::vector<std::vector<HsaIoLinkProperties>> links(1);
  quorvane::routeIoLinks(1, records, nodeOrdinals, links);
  EXPECT_TRUE(links[0].empty());
}

} // namespace
