// Topology reported from a QVSIM_TOPOLOGY description.
#include "kfd_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace qvsim::test {
namespace {

// KfdTest takes this description through topology(). The CPU is node 0 and the GPUs are nodes 1
// and 2 in statement order, as node() and links() read them.
class TwoGpuTopologyTest : public KfdTest {
 protected:
  const char* topology() const override {
    return "cpu cores=12; "
           "gpu name=gfx90a cus=104 mem=64G pci=0000:c1:00.0; "
           "gpu name=gfx942 marketing=\"Board X\" pci=0001:05:02.1 integrated=1 wave=64; "
           "link 1 2 type=xgmi";
  }

  // Uses EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a
  // value; on failure the zeroed properties come back.
  HsaNodeProperties node(uint32_t id) {
    HsaNodeProperties properties{};
    EXPECT_EQ(hsaKmtGetNodeProperties(id, &properties), HSAKMT_STATUS_SUCCESS);
    return properties;
  }

  // Sizes the buffer from the node's NumIOLinks and asks for exactly that many records.
  std::vector<HsaIoLinkProperties> links(uint32_t id) {
    std::vector<HsaIoLinkProperties> result(node(id).NumIOLinks);
    EXPECT_EQ(hsaKmtGetNodeIoLinkProperties(id, static_cast<HSAuint32>(result.size()), result.data()),
              HSAKMT_STATUS_SUCCESS);
    return result;
  }
};

TEST_F(TwoGpuTopologyTest, NodesDescribeCpuAndBothGpus) {
  EXPECT_EQ(system.NumNodes, 3u);
  HsaNodeProperties cpu = node(0);
  EXPECT_EQ(cpu.NumCPUCores, 12u);
  EXPECT_EQ(cpu.NumFComputeCores, 0u);

  HsaNodeProperties first = node(1);
  EXPECT_EQ(first.NumCPUCores, 0u);
  // 104 compute units times 4 SIMDs per unit gives 416.
  EXPECT_EQ(first.NumFComputeCores, 104u * 4);
  EXPECT_EQ(first.NumSIMDPerCU, 4u);
  // gfx90a splits into major 9, minor 0 and stepping 0xa, which is 10.
  EXPECT_EQ(first.EngineId.ui32.Major, 9u);
  EXPECT_EQ(first.EngineId.ui32.Minor, 0u);
  EXPECT_EQ(first.EngineId.ui32.Stepping, 10u);
  // LocationId packs bus << 8 | device << 3 | function; bus 0xc1, device 0 and function 0 give
  // 0xc100.
  EXPECT_EQ(first.LocationId, 0xc100u);
  EXPECT_EQ(first.Domain, 0u);
  // The unary plus hands EXPECT_EQ a copy of the field's value, since EXPECT_EQ takes its
  // arguments by reference. 64G is 64 << 30 bytes.
  EXPECT_EQ(+first.LocalMemSize, 64ull << 30);
  EXPECT_EQ(first.Capability.ui32.DoorbellType, 2u);
  EXPECT_EQ(first.WaveFrontSize, 64u);
  EXPECT_EQ(first.Integrated, 0u);

  HsaNodeProperties second = node(2);
  // Above the low 10 bits, the value holds major in 6 bits, minor in the next 8 and stepping above
  // them, which the shifts mirror; gfx942 gives 9, 4 and 2.
  EXPECT_EQ(second.EngineId.Value >> 10, (9u) | (4u << 6) | (2u << 14));
  // 0001:05:02.1 gives domain 1 and a location of (5 << 8) | (2 << 3) | 1 = 0x511.
  EXPECT_EQ(second.LocationId, (5u << 8) | (2u << 3) | 1u);
  EXPECT_EQ(second.Domain, 1u);
  EXPECT_EQ(second.Integrated, 1u);
  const char16_t expected[] = u"Board X";
  // sizeof expected counts the terminating zero unit, so the name must end right after "Board X".
  EXPECT_EQ(std::memcmp(second.MarketingName, expected, sizeof expected), 0);
  EXPECT_NE(+first.UniqueID, +second.UniqueID);
  EXPECT_NE(+first.HiveID, 0u);
  EXPECT_EQ(+first.HiveID, +second.HiveID);
  EXPECT_NE(first.KFDGpuID, second.KFDGpuID);
  EXPECT_EQ(first.NumXcc, 1u);
  EXPECT_NE(first.FamilyID, 0u);

  const QvsimGpu* described = qvsimGpuByNode(2);
  ASSERT_NE(described, nullptr);
  // Here the ISA name is the agent name behind the amdgcn-amd-amdhsa-- prefix.
  EXPECT_STREQ(described->isaName, "amdgcn-amd-amdhsa--gfx942");
  EXPECT_STREQ(described->agentName, "gfx942");
}

TEST_F(TwoGpuTopologyTest, IoLinksJoinGpusBothWaysAndReachTheCpu) {
  struct Expected {
    uint32_t from, to, type;
  };
  struct Case {
    const char* name;
    uint32_t node;
    std::vector<Expected> links;
  };
  // In each row the records come in ascending order of NodeTo. Every GPU has a PCIe link to the
  // CPU and back without any link statement, and the one link statement gives an xgmi record in
  // each direction.
  const Case cases[] = {
      {"cpu", 0, {{0, 1, HSA_IOLINKTYPE_PCIEXPRESS}, {0, 2, HSA_IOLINKTYPE_PCIEXPRESS}}},
      {"first gpu", 1, {{1, 0, HSA_IOLINKTYPE_PCIEXPRESS}, {1, 2, HSA_IOLINKTYPE_XGMI}}},
      {"second gpu", 2, {{2, 0, HSA_IOLINKTYPE_PCIEXPRESS}, {2, 1, HSA_IOLINKTYPE_XGMI}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HsaIoLinkProperties> records = links(c.node);
    // ASSERT ends the test at the first node with a wrong count, before the loop below could index
    // past c.links.
    ASSERT_EQ(records.size(), c.links.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].NodeFrom, c.links[i].from);
      EXPECT_EQ(records[i].NodeTo, c.links[i].to);
      EXPECT_EQ(records[i].IoLinkType, c.links[i].type);
      EXPECT_EQ(records[i].Flags.ui32.NoPeerToPeerDMA, 0u);
    }
  }
}

TEST_F(TwoGpuTopologyTest, MemoryBanksCarryTheFrameBuffer) {
  HsaMemoryProperties bank{};
  // The second argument is the number of banks wanted, not an index. Node 1 is asked for its one
  // bank, whose size is the 64G from mem=.
  ASSERT_EQ(hsaKmtGetNodeMemoryProperties(1, 1, &bank), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(bank.HeapType, HSA_HEAPTYPE_FRAME_BUFFER_PUBLIC);
  EXPECT_EQ(+bank.SizeInBytes, 64ull << 30);
  EXPECT_EQ(bank.Width, 4096u);
  ASSERT_EQ(hsaKmtGetNodeMemoryProperties(0, 1, &bank), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(bank.HeapType, HSA_HEAPTYPE_SYSTEM);
  // Asking for zero banks with no buffer succeeds.
  EXPECT_EQ(hsaKmtGetNodeMemoryProperties(2, 0, nullptr), HSAKMT_STATUS_SUCCESS);
}

TEST_F(TwoGpuTopologyTest, PerformanceCountersOnlyOnGpus) {
  HsaCounterProperties* counters = nullptr;
  ASSERT_EQ(hsaKmtPmcGetCounterProperties(1, &counters), HSAKMT_STATUS_SUCCESS);
  ASSERT_NE(counters, nullptr);
  ASSERT_EQ(counters->NumBlocks, 2u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(counters->Blocks);
  const auto* first = reinterpret_cast<const HsaCounterBlockProperties*>(bytes);
  // Blocks lie back to back and vary in length: a 24-byte header is followed by 32 bytes for each
  // counter. The second block therefore starts 24 + 32 * NumCounters bytes into the first.
  const auto* second = reinterpret_cast<const HsaCounterBlockProperties*>(bytes + 24 + 32 * first->NumCounters);
  EXPECT_EQ(first->BlockId.Data1, 0xb5c396b6u);
  EXPECT_EQ(second->BlockId.Data1, 0x848ce855u);
  EXPECT_EQ(+second->Counters[1].CounterId, 1u);
  ASSERT_EQ(hsaKmtPmcGetCounterProperties(0, &counters), HSAKMT_STATUS_SUCCESS);
  // The CPU node succeeds but gets no counter properties.
  EXPECT_EQ(counters, nullptr);
}

TEST_F(TwoGpuTopologyTest, ClockAndTileConfiguration) {
  HsaClockCounters clocks{};
  ASSERT_EQ(hsaKmtGetClockCounters(1, &clocks), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(+clocks.SystemClockFrequencyHz, qvsimGpuTimestampFrequency());
  // The GPU counter was read before qvsimGpuTimestamp is called here, so it cannot exceed it.
  EXPECT_LE(+clocks.GPUClockCounter, qvsimGpuTimestamp());
  HsaGpuTileConfig tiles{};
  ASSERT_EQ(hsaKmtGetTileConfig(1, &tiles), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(tiles.GbAddrConfig, qvsimGpuByNode(1)->gbAddrConfig);
  // Tile configuration exists only for GPU nodes, and node 0 is the CPU.
  EXPECT_EQ(hsaKmtGetTileConfig(0, &tiles), HSAKMT_STATUS_INVALID_NODE_UNIT);
}

TEST_F(TwoGpuTopologyTest, QueriesNeedSessionSnapshotAndNode) {
  HsaNodeProperties properties{};
  EXPECT_EQ(hsaKmtGetNodeProperties(3, &properties), HSAKMT_STATUS_INVALID_NODE_UNIT);
  ASSERT_EQ(hsaKmtReleaseSystemProperties(), HSAKMT_STATUS_SUCCESS);
  // Once the snapshot is released, queries fail with a general error rather than
  // INVALID_NODE_UNIT.
  EXPECT_EQ(hsaKmtGetNodeProperties(1, &properties), HSAKMT_STATUS_ERROR);
  ASSERT_EQ(hsaKmtCloseKFD(), HSAKMT_STATUS_SUCCESS);
  // With the KFD closed, both acquiring a snapshot and closing again report that the channel is
  // not open.
  EXPECT_EQ(hsaKmtAcquireSystemProperties(&system), HSAKMT_STATUS_KERNEL_IO_CHANNEL_NOT_OPENED);
  EXPECT_EQ(hsaKmtCloseKFD(), HSAKMT_STATUS_KERNEL_IO_CHANNEL_NOT_OPENED);
  ASSERT_EQ(hsaKmtOpenKFD(), HSAKMT_STATUS_SUCCESS);  // for TearDown
}

// Loads descriptions directly, without the fixture or an open KFD; each load replaces the GPUs of
// the one before.
TEST(TopologyDescriptionTest, ReplicatedGpusGetTheirOwnLocations) {
  // count=3 makes three copies on nodes 1 to 3, each one bus past the one before: 0x10, 0x11 and
  // 0x12. gfx1100 gets wave size 32 and major version 11.
  ASSERT_EQ(qvsimLoadTopology("gpu name=gfx1100 count=3 pci=0000:10:00.0"), 0) << qvsimLastError();
  ASSERT_EQ(qvsimGpuCount(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(qvsimGpu(i)->node, i + 1);
    EXPECT_EQ(qvsimGpu(i)->pciBus, 0x10 + i);
    EXPECT_EQ(qvsimGpu(i)->waveSize, 32u);
    EXPECT_EQ(qvsimGpu(i)->gfxMajor, 11u);
  }
  ASSERT_EQ(qvsimLoadTopology("cpu"), 0);
  EXPECT_EQ(qvsimGpuCount(), 0u);
  ASSERT_EQ(qvsimLoadTopology(""), 0);
  ASSERT_EQ(qvsimGpuCount(), 1u);
  EXPECT_STREQ(qvsimGpu(0)->agentName, "gfx90a");
}

TEST(TopologyDescriptionTest, FileHoldsOneStatementPerLine) {
  // mkstemp replaces the six X's and creates the file; the description passed below is this path.
  char path[] = "/tmp/qvsim-topology-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Lines are separate statements, and # starts a comment that runs to the end of the line. A
  // semicolon inside quotes stays in the value.
  const char text[] =
      "# two GPUs on one hive\n"
      "gpu name=gfx942 cus=80   # the first\n"
      "gpu name=gfx942 cus=80 marketing=\"Board; with semicolon\"\n"
      "link 1 2 type=xgmi nop2p\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  ASSERT_EQ(qvsimLoadTopology(path), 0) << qvsimLastError();
  // The file is needed only during the load, so it is removed right after.
  unlink(path);
  ASSERT_EQ(qvsimGpuCount(), 2u);
  EXPECT_EQ(qvsimGpu(1)->computeUnits, 80u);
  EXPECT_STREQ(qvsimGpu(1)->marketingName, "Board; with semicolon");

  // With no fixture, this test opens the KFD and takes a snapshot itself before querying links.
  ASSERT_EQ(hsaKmtOpenKFD(), HSAKMT_STATUS_SUCCESS);
  HsaSystemProperties system{};
  ASSERT_EQ(hsaKmtAcquireSystemProperties(&system), HSAKMT_STATUS_SUCCESS);
  HsaIoLinkProperties links[2]{};
  // Node 2's records are its link to the CPU first, then its link to node 1. So links[1] is the
  // xgmi link, which nop2p marks as having no peer-to-peer DMA.
  ASSERT_EQ(hsaKmtGetNodeIoLinkProperties(2, 2, links), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(links[1].IoLinkType, HSA_IOLINKTYPE_XGMI);
  EXPECT_EQ(links[1].Flags.ui32.NoPeerToPeerDMA, 1u);
  // Asking for more records than the node's two is refused.
  EXPECT_EQ(hsaKmtGetNodeIoLinkProperties(2, 3, links), HSAKMT_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(hsaKmtCloseKFD(), HSAKMT_STATUS_SUCCESS);
}

TEST(TopologyDescriptionTest, MarketingNamesAreUtf16) {
  ASSERT_EQ(qvsimLoadTopology("gpu marketing=\"R\xc3\xa9 \xf0\x9d\x94\xbe\"; gpu marketing16=0041:d800; "
                              "gpu name=gfx1100 agent=0"),
            0)
      << qvsimLastError();
  // The two-byte UTF-8 sequence becomes the single unit 0xe9, and the four-byte sequence becomes
  // the surrogate pair 0xd835 0xdd3e.
  const uint16_t accented[] = {'R', 0xe9, ' ', 0xd835, 0xdd3e, 0};
  EXPECT_EQ(std::memcmp(qvsimGpu(0)->marketingUnits, accented, sizeof accented), 0);
  // marketing16 takes colon-separated hexadecimal units as given, even a lone surrogate that UTF-8
  // text could not produce.
  const uint16_t given[] = {'A', 0xd800, 0};
  EXPECT_EQ(std::memcmp(qvsimGpu(1)->marketingUnits, given, sizeof given), 0);
  EXPECT_EQ(qvsimGpu(0)->hsaAgent, 1);
  EXPECT_EQ(qvsimGpu(2)->hsaAgent, 0);
}

TEST(TopologyDescriptionTest, CounterStatementsDescribeANodesBlocks) {
  // Node 1 gets two explicit blocks. ids="4-6,2" expands to 4, 5, 6, 2 in the order written, and
  // the second block has no counters. node=2 none leaves node 2 with no counters, while node 3,
  // given no counter statements, keeps the default blocks.
  ASSERT_EQ(qvsimLoadTopology("cpu mem=3G; gpu; gpu; gpu; counters node=1 concurrent=7; "
                              "block node=1 uuid=00010203-0405-0607-0809-0a0b0c0d0e0f concurrent=2; "
                              "counter node=1 ids=\"4-6,2\" type=3 size=32 mask=0xff flags=6; block node=1 "
                              "uuid=9ba429c6-af2d-4b38-b349-157271beac6a; counters node=2 none"),
            0)
      << qvsimLastError();
  ASSERT_EQ(hsaKmtOpenKFD(), HSAKMT_STATUS_SUCCESS);
  HsaSystemProperties system{};
  ASSERT_EQ(hsaKmtAcquireSystemProperties(&system), HSAKMT_STATUS_SUCCESS);
  HsaMemoryProperties bank{};
  ASSERT_EQ(hsaKmtGetNodeMemoryProperties(0, 1, &bank), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(+bank.SizeInBytes, 3ull << 30);
  HsaCounterProperties* counters = nullptr;
  ASSERT_EQ(hsaKmtPmcGetCounterProperties(1, &counters), HSAKMT_STATUS_SUCCESS);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(counters->NumBlocks, 2u);
  EXPECT_EQ(counters->NumConcurrent, 7u);
  const HsaCounterBlockProperties& first = counters->Blocks[0];
  EXPECT_EQ(first.BlockId.Data1, 0x00010203u);
  // The uuid text fills the GUID fields in order, so its first eight hex digits form Data1 and its
  // last byte, 0x0f, is Data4[7].
  EXPECT_EQ(first.BlockId.Data4[7], 0x0fu);
  EXPECT_EQ(first.NumConcurrent, 2u);
  ASSERT_EQ(first.NumCounters, 4u);
  const uint64_t ids[] = {4, 5, 6, 2};
  for (uint32_t i = 0; i < 4; ++i) {
    HsaCounter counter;
    // Each counter is copied out from its byte offset, 24 bytes of block header plus 32 bytes per
    // earlier counter, rather than read in place.
    std::memcpy(&counter, reinterpret_cast<const uint8_t*>(&first) + 24 + 32 * i, sizeof counter);
    EXPECT_EQ(+counter.CounterId, ids[i]);
    EXPECT_EQ(counter.Type, 3u);
    EXPECT_EQ(counter.CounterSizeInBits, 32u);
    EXPECT_EQ(+counter.CounterMask, 0xffu);
    EXPECT_EQ(counter.Flags.Value, 6u);
    EXPECT_EQ(counter.BlockIndex, 0u);
  }
  // After four counters, the second block starts 24 + 32 * 4 = 152 bytes into the first.
  const auto& second = *reinterpret_cast<const HsaCounterBlockProperties*>(
      reinterpret_cast<const uint8_t*>(&first) + 24 + 32 * 4);
  EXPECT_EQ(second.BlockId.Data1, 0x9ba429c6u);
  EXPECT_EQ(second.NumCounters, 0u);
  ASSERT_EQ(hsaKmtPmcGetCounterProperties(2, &counters), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(counters, nullptr);
  ASSERT_EQ(hsaKmtPmcGetCounterProperties(3, &counters), HSAKMT_STATUS_SUCCESS);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(counters->NumBlocks, 2u);  // the default SQ and TCC blocks
  EXPECT_EQ(counters->Blocks[0].BlockId.Data1, 0xb5c396b6u);
  EXPECT_EQ(hsaKmtCloseKFD(), HSAKMT_STATUS_SUCCESS);
}

TEST(TopologyDescriptionTest, BadDescriptionsAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    const char* description;
    const char* reason;
  };
  // Node 0 is the CPU, so link 0 1 is refused. A lone 0xc3 byte starts a two-byte UTF-8 sequence
  // that never ends, and ids=5-3 is a descending range.
  const Case cases[] = {
      {"unknown statement", "gpu; bogus", "unknown statement: bogus"},
      {"agent name", "gpu name=vega", "bad agent name: vega"},
      {"unknown setting", "gpu speed=3", "unknown gpu setting: speed"},
      {"pci location", "gpu pci=zz", "bad pci location: zz"},
      {"number", "gpu cus=many", "bad number for cus: many"},
      {"link to the cpu", "gpu; gpu; link 0 1", "a link must join two different GPU nodes"},
      {"link type", "gpu; gpu; link 1 2 type=nvlink", "unknown link type: nvlink"},
      {"missing file", "./no-such-topology-file", "cannot read topology file ./no-such-topology-file"},
      {"marketing units", "gpu marketing16=41:xyz", "bad marketing16 units: 41:xyz"},
      {"marketing text", "gpu marketing=\"\xc3\"", "marketing name is not UTF-8: \xc3"},
      {"counters of the cpu", "gpu; counters node=0", "performance counters belong to GPU nodes"},
      {"counter before a block", "gpu; counter node=1 ids=1", "a counter needs a block before it"},
      {"block uuid", "gpu; block node=1 uuid=1234", "bad uuid: 1234"},
      {"counter ids", "gpu; block node=1 uuid=00010203-0405-0607-0809-0a0b0c0d0e0f; counter node=1 ids=5-3",
       "bad counter ids: 5-3"},
      {"statement without node", "gpu; block uuid=00010203-0405-0607-0809-0a0b0c0d0e0f", "block needs node=N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad description returns -1 and leaves its reason, naming the offending token, in
    // qvsimLastError.
    EXPECT_EQ(qvsimLoadTopology(c.description), -1);
    EXPECT_STREQ(qvsimLastError(), c.reason);
  }
}

}  // namespace
}  // namespace qvsim::test
