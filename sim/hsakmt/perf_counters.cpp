// Performance-counter description of the simulated GPU nodes: two blocks
// (SQ and TCC) with a few counters each, laid out as HSAKMT returns them.
#include "entry.h"
#include "hsakmt/counters.h"
#include "topology.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct BlockTemplate {
  HSA_UUID id;
  uint32_t counterCount;
  uint32_t concurrent;
};

// Published block identifiers of the SQ and TCC blocks.
const BlockTemplate blockTemplates[] = {
    {{0xb5c396b6, 0xd310, 0x47e4, {0x86, 0xfc, 0x5c, 0xc3, 0x04, 0x3a, 0xf5, 0x08}}, 8, 8},
    {{0x848ce855, 0xd805, 0x4566, {0xa8, 0xab, 0x73, 0xe8, 0x84, 0xcc, 0x6b, 0xff}}, 4, 4},
};

std::vector<uint8_t> buildDescription() {
  std::vector<uint8_t> buffer(8);
  uint32_t header[2] = {static_cast<uint32_t>(std::size(blockTemplates)), 2};
  std::memcpy(buffer.data(), header, sizeof header);
  uint32_t blockIndex = 0;
  for (const BlockTemplate& block : blockTemplates) {
    size_t offset = buffer.size();
    buffer.resize(offset + 24 + 32 * block.counterCount);
    std::memcpy(buffer.data() + offset, &block.id, 16);
    std::memcpy(buffer.data() + offset + 16, &block.counterCount, 4);
    std::memcpy(buffer.data() + offset + 20, &block.concurrent, 4);
    for (uint32_t i = 0; i < block.counterCount; ++i) {
      HsaCounter counter{};
      counter.Type = HSA_PROFILE_TYPE_PRIVILEGED_IMMEDIATE;
      counter.CounterId = i;
      counter.CounterSizeInBits = 64;
      counter.CounterMask = ~0ull;
      counter.Flags.ui32.Global = 1;
      counter.BlockIndex = blockIndex;
      std::memcpy(buffer.data() + offset + 24 + 32 * i, &counter, sizeof counter);
    }
    ++blockIndex;
  }
  return buffer;
}

}  // namespace

extern "C" HSAKMT_STATUS hsaKmtPmcGetCounterProperties(HSAuint32 nodeId, HsaCounterProperties** counterProperties) {
  QVSIM_KMT_ENTRY();
  if (!counterProperties) return HSAKMT_STATUS_INVALID_PARAMETER;
  if (nodeId >= qvsim::Topology::get().nodeCount()) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  *counterProperties = nullptr;
  if (!qvsim::Topology::get().isGpuNode(nodeId)) return HSAKMT_STATUS_SUCCESS;
  // One description per node, kept for the life of the process as HSAKMT
  // keeps it for the life of the driver connection.
  static std::mutex mutex;
  static std::map<uint32_t, std::vector<uint8_t>> descriptions;
  std::lock_guard lock(mutex);
  std::vector<uint8_t>& description = descriptions[nodeId];
  if (description.empty()) description = buildDescription();
  *counterProperties = reinterpret_cast<HsaCounterProperties*>(description.data());
  return HSAKMT_STATUS_SUCCESS;
}
