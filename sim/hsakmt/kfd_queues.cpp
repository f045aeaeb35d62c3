// SDMA queue creation and destruction. Each queue gets a simulated engine
// thread and a page of control words (doorbell, write and read pointers,
// error reason) that the runtime reaches through HsaQueueResource.
#include "entry.h"
#include "hsakmt/queue.h"
#include "memory_ranges.h"
#include "sdma_engine.h"
#include "topology.h"

#include <pthread.h>
#include <sys/mman.h>

#include <map>
#include <memory>
#include <vector>

namespace {

struct SdmaQueueRecord {
  qvsim::SdmaControl* control = nullptr;
  std::unique_ptr<qvsim::SdmaEngine> engine;

  ~SdmaQueueRecord() {
    engine.reset();  // the thread stops before its control words go
    if (control) munmap(control, sizeof(qvsim::SdmaControl));
  }
};

std::mutex queueMutex;
// Never destroyed: queues the program did not destroy keep their engines
// until the process ends.
auto& queues = *new std::map<HSA_QUEUEID, std::unique_ptr<SdmaQueueRecord>>;
HSA_QUEUEID nextQueueId = 1;

/// A forked child has none of the engine threads: it forgets the queues
/// (without joining threads it does not have), as a child of a real process
/// owns none of its parent's queues.
void registerForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { queueMutex.lock(); }, [] { queueMutex.unlock(); },
                   [] {
                     // Kept reachable, never destroyed: their threads are the parent's.
                     static auto& orphans = *new std::vector<SdmaQueueRecord*>;
                     for (auto& entry : queues) orphans.push_back(entry.second.release());
                     qvsimAdjustCount(QVSIM_COUNT_QUEUES, -static_cast<long>(queues.size()));
                     queues.clear();
                     queueMutex.unlock();
                   });
  });
}

bool ringIsKnownMemory(uint64_t start, uint64_t size) {
  qvsim::MemoryRanges& ranges = qvsim::MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  const qvsim::MemoryRange* range = ranges.containing(start);
  return range && start + size <= range->start + range->size;
}

}  // namespace

extern "C" HSAKMT_STATUS hsaKmtCreateQueue(HSAuint32 nodeId, HSA_QUEUE_TYPE type, HSAuint32 queuePercentage,
                                           HSA_QUEUE_PRIORITY priority, void* queueAddress,
                                           HSAuint64 queueSizeInBytes, HsaEvent*, HsaQueueResource* queueResource) {
  QVSIM_KMT_ENTRY();
  const QvsimGpu* gpu = qvsim::Topology::get().gpu(nodeId);
  if (!gpu) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  // Compute queues are the HSA runtime's (AQL); only SDMA engines live here.
  if (type != HSA_QUEUE_SDMA && type != HSA_QUEUE_SDMA_XGMI) return HSAKMT_STATUS_NOT_SUPPORTED;
  if (!queueResource || !queueAddress || queuePercentage > 100 || priority < HSA_QUEUE_PRIORITY_MINIMUM ||
      priority > HSA_QUEUE_PRIORITY_MAXIMUM)
    return HSAKMT_STATUS_INVALID_PARAMETER;
  uint64_t ring = reinterpret_cast<uint64_t>(queueAddress);
  bool powerOfTwo = queueSizeInBytes >= 1024 && (queueSizeInBytes & (queueSizeInBytes - 1)) == 0;
  if (!powerOfTwo || ring % 256) return HSAKMT_STATUS_INVALID_PARAMETER;
  // The engine reads the ring through the GPU's mappings: it must be memory
  // the driver knows.
  if (!ringIsKnownMemory(ring, queueSizeInBytes)) return HSAKMT_STATUS_INVALID_PARAMETER;

  registerForkHandlers();
  void* page = mmap(nullptr, sizeof(qvsim::SdmaControl), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return HSAKMT_STATUS_NO_MEMORY;
  auto record = std::make_unique<SdmaQueueRecord>();
  record->control = new (page) qvsim::SdmaControl{};
  record->engine = std::make_unique<qvsim::SdmaEngine>(static_cast<uint32_t*>(queueAddress), queueSizeInBytes,
                                                       record->control, *gpu);
  std::lock_guard lock(queueMutex);
  HSA_QUEUEID id = nextQueueId++;
  queueResource->QueueId = id;
  queueResource->Queue_DoorBell_aql = &record->control->doorbell;
  queueResource->Queue_write_ptr_aql = &record->control->writePointer;
  queueResource->Queue_read_ptr_aql = &record->control->readPointer;
  queueResource->ErrorReason = &record->control->errorReason;
  queues[id] = std::move(record);
  qvsimAdjustCount(QVSIM_COUNT_QUEUES, 1);
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtDestroyQueue(HSA_QUEUEID queueId) {
  QVSIM_KMT_ENTRY();
  std::unique_ptr<SdmaQueueRecord> record;
  {
    std::lock_guard lock(queueMutex);
    auto it = queues.find(queueId);
    if (it == queues.end()) return HSAKMT_STATUS_INVALID_PARAMETER;
    record = std::move(it->second);
    queues.erase(it);
  }
  record.reset();
  qvsimAdjustCount(QVSIM_COUNT_QUEUES, -1);
  return HSAKMT_STATUS_SUCCESS;
}
