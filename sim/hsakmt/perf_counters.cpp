// Performance-counter descriptions of the simulated GPU nodes, laid out as
// HSAKMT returns them: by default two blocks (SQ and TCC) with a few
// counters each; a topology description may give a node its own blocks.
#include "entry.h"
#include "hsakmt/counters.h"
#include "topology.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

/// The default description: the published identifiers of the SQ and TCC
/// blocks, with 8 and 4 global 64-bit counters.
qvsim::NodeCounterDescription defaultDescription() {
  const HSA_UUID ids[] = {
      {0xb5c396b6, 0xd310, 0x47e4, {0x86, 0xfc, 0x5c, 0xc3, 0x04, 0x3a, 0xf5, 0x08}},
      {0x848ce855, 0xd805, 0x4566, {0xa8, 0xab, 0x73, 0xe8, 0x84, 0xcc, 0x6b, 0xff}},
  };
  const uint32_t counterCounts[] = {8, 4};
  qvsim::NodeCounterDescription description;
  for (uint32_t index = 0; index < 2; ++index) {
    qvsim::CounterBlockDescription& block = description.blocks.emplace_back();
    std::memcpy(block.uuid, &ids[index], sizeof block.uuid);
    block.concurrent = counterCounts[index];
    for (uint32_t id = 0; id < counterCounts[index]; ++id) {
      qvsim::CounterDescription& counter = block.counters.emplace_back();
      counter.id = id;
      counter.blockIndex = index;
    }
  }
  return description;
}

std::vector<uint8_t> layOut(const qvsim::NodeCounterDescription& description) {
  std::vector<uint8_t> buffer(8);
  uint32_t header[2] = {static_cast<uint32_t>(description.blocks.size()), description.concurrent};
  std::memcpy(buffer.data(), header, sizeof header);
  for (const qvsim::CounterBlockDescription& block : description.blocks) {
    size_t offset = buffer.size();
    uint32_t counterCount = static_cast<uint32_t>(block.counters.size());
    buffer.resize(offset + 24 + 32 * block.counters.size());
    std::memcpy(buffer.data() + offset, block.uuid, 16);
    std::memcpy(buffer.data() + offset + 16, &counterCount, 4);
    std::memcpy(buffer.data() + offset + 20, &block.concurrent, 4);
    for (size_t i = 0; i < block.counters.size(); ++i) {
      const qvsim::CounterDescription& described = block.counters[i];
      HsaCounter counter{};
      counter.Type = described.type;
      counter.CounterId = described.id;
      counter.CounterSizeInBits = described.sizeInBits;
      counter.CounterMask = described.mask;
      counter.Flags.Value = described.flags;
      counter.BlockIndex = described.blockIndex;
      std::memcpy(buffer.data() + offset + 24 + 32 * i, &counter, sizeof counter);
    }
  }
  return buffer;
}

}  // namespace

extern "C" HSAKMT_STATUS hsaKmtPmcGetCounterProperties(HSAuint32 nodeId, HsaCounterProperties** counterProperties) {
  QVSIM_KMT_ENTRY();
  if (!counterProperties) return HSAKMT_STATUS_INVALID_PARAMETER;
  qvsim::Topology& topology = qvsim::Topology::get();
  if (nodeId >= topology.nodeCount()) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  *counterProperties = nullptr;
  if (!topology.isGpuNode(nodeId)) return HSAKMT_STATUS_SUCCESS;
  qvsim::NodeCounterDescription description = topology.counterDescription(nodeId).value_or(defaultDescription());
  if (!description.present) return HSAKMT_STATUS_SUCCESS;
  // One buffer per node, kept for the life of the process as HSAKMT keeps
  // it for the life of the driver connection; a replaced topology gets a
  // new one.
  static std::mutex mutex;
  static std::map<uint32_t, std::vector<uint8_t>> buffers;
  std::vector<uint8_t> laidOut = layOut(description);
  std::lock_guard lock(mutex);
  std::vector<uint8_t>& buffer = buffers[nodeId];
  if (buffer != laidOut) buffer = std::move(laidOut);
  *counterProperties = reinterpret_cast<HsaCounterProperties*>(buffer.data());
  return HSAKMT_STATUS_SUCCESS;
}
