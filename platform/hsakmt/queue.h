// User-mode queues of HSAKMT. The system creates SDMA queues on ring buffers
// it allocates itself and talks to the engine through the read pointer, write
// pointer and doorbell that the driver hands back.
#pragma once

#include "hsakmt/types.h"

QV_HSAKMT_EXTERN_C_BEGIN

#pragma pack(push, 4)

typedef enum {
  HSA_QUEUE_COMPUTE = 1,
  HSA_QUEUE_SDMA = 2,
  HSA_QUEUE_MULTIMEDIA_DECODE = 3,
  HSA_QUEUE_MULTIMEDIA_ENCODE = 4,
  HSA_QUEUE_SDMA_XGMI = 5,
  HSA_QUEUE_COMPUTE_OS = 11,
  HSA_QUEUE_SDMA_OS = 12,
  HSA_QUEUE_COMPUTE_AQL = 21,
  HSA_QUEUE_DMA_AQL = 22,
} HSA_QUEUE_TYPE;

typedef enum {
  HSA_QUEUE_PRIORITY_MINIMUM = -3,
  HSA_QUEUE_PRIORITY_LOW = -2,
  HSA_QUEUE_PRIORITY_BELOW_NORMAL = -1,
  HSA_QUEUE_PRIORITY_NORMAL = 0,
  HSA_QUEUE_PRIORITY_ABOVE_NORMAL = 1,
  HSA_QUEUE_PRIORITY_HIGH = 2,
  HSA_QUEUE_PRIORITY_MAXIMUM = 3,
} HSA_QUEUE_PRIORITY;

typedef HSAuint64 HSA_QUEUEID;

/// Filled by hsaKmtCreateQueue. The three pointers are 64-bit locations: the
/// write pointer and doorbell take byte counts that only grow, the read
/// pointer reports the engine's byte count.
typedef struct {
  HSA_QUEUEID QueueId;
  union {
    HSAuint32* Queue_DoorBell;
    HSAuint64* Queue_DoorBell_aql;
    HSAuint64 QueueDoorBell;
  };
  union {
    HSAuint32* Queue_write_ptr;
    HSAuint64* Queue_write_ptr_aql;
    HSAuint64 QueueWptrValue;
  };
  union {
    HSAuint32* Queue_read_ptr;
    HSAuint64* Queue_read_ptr_aql;
    HSAuint64 QueueRptrValue;
  };
  volatile HSAint64* ErrorReason;
} HsaQueueResource;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaQueueResource, Queue_DoorBell) == 8, "HsaQueueResource layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaQueueResource, Queue_write_ptr) == 16, "HsaQueueResource layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaQueueResource, Queue_read_ptr) == 24, "HsaQueueResource layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaQueueResource) == 40, "HsaQueueResource layout");

#pragma pack(pop)

/// queuePercentage is 0 to 100; event may be null.
HSAKMT_STATUS hsaKmtCreateQueue(HSAuint32 nodeId, HSA_QUEUE_TYPE type, HSAuint32 queuePercentage,
                                HSA_QUEUE_PRIORITY priority, void* queueAddress, HSAuint64 queueSizeInBytes,
                                HsaEvent* event, HsaQueueResource* queueResource);
HSAKMT_STATUS hsaKmtDestroyQueue(HSA_QUEUEID queueId);

QV_HSAKMT_EXTERN_C_END
