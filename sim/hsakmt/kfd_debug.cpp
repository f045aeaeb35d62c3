// Trap handlers and the debug trap. The simulated GPU runs no device code,
// so the handlers are only recorded for tests to read.
#include "entry.h"
#include "hsakmt/debug.h"
#include "topology.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Stored exactly as hsaKmtSetTrapHandler received it; nothing here checks the addresses or sizes.
struct TrapHandler {
  void* code;
  uint64_t codeSize;
  void* buffer;
  uint64_t bufferSize;
};

// Guards both trapHandlers and debugTrapEnabled.
std::mutex trapMutex;
std::map<uint32_t, TrapHandler> trapHandlers;
bool debugTrapEnabled = false;

}  // namespace

extern "C" HSAKMT_STATUS hsaKmtSetTrapHandler(HSAuint32 nodeId, void* trapHandlerBaseAddress,
                                              HSAuint64 trapHandlerSizeInBytes, void* trapBufferBaseAddress,
                                              HSAuint64 trapBufferSizeInBytes) {
  QVSIM_KMT_ENTRY();
  // Only GPU nodes can take a handler.
  if (!qvsim::Topology::get().isGpuNode(nodeId)) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  std::lock_guard lock(trapMutex);
  // A later call for the same node replaces its earlier record.
  trapHandlers[nodeId] = {trapHandlerBaseAddress, trapHandlerSizeInBytes, trapBufferBaseAddress,
                          trapBufferSizeInBytes};
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtDbgEnable(void** runtimeInfo, HSAuint32* dataSize) {
  QVSIM_KMT_ENTRY();
  if (!runtimeInfo || !dataSize) return HSAKMT_STATUS_INVALID_PARAMETER;
  std::lock_guard lock(trapMutex);
  // A second enable without a disable in between fails.
  if (debugTrapEnabled) return HSAKMT_STATUS_ERROR;
  // The caller frees the runtime information block with free().
  constexpr HSAuint32 infoSize = 64;
  // The block is zeroed. The flag is set only after the allocation succeeds, so a failed enable
  // leaves the debug trap off.
  void* info = std::calloc(1, infoSize);
  if (!info) return HSAKMT_STATUS_NO_MEMORY;
  debugTrapEnabled = true;
  *runtimeInfo = info;
  *dataSize = infoSize;
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtDbgDisable(void) {
  QVSIM_KMT_ENTRY();
  std::lock_guard lock(trapMutex);
  // A disable without an earlier enable fails.
  if (!debugTrapEnabled) return HSAKMT_STATUS_ERROR;
  debugTrapEnabled = false;
  return HSAKMT_STATUS_SUCCESS;
}

// This is a test accessor: it has no injection point and no open-connection check. A null output
// pointer is skipped. It returns 1 when the node has a handler and 0 otherwise, with the outputs
// then left untouched.
extern "C" int qvsimTrapHandler(uint32_t node, void** code, uint64_t* codeSize, void** buffer,
                                uint64_t* bufferSize) {
  std::lock_guard lock(trapMutex);
  auto it = trapHandlers.find(node);
  if (it == trapHandlers.end()) return 0;
  if (code) *code = it->second.code;
  if (codeSize) *codeSize = it->second.codeSize;
  if (buffer) *buffer = it->second.buffer;
  if (bufferSize) *bufferSize = it->second.bufferSize;
  return 1;
}
