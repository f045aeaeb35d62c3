// Performance-counter description of a GPU node. HSAKMT returns it as one
// buffer that it owns: the header, then the blocks back to back, each block
// followed directly by its counters.
#pragma once

#include "hsakmt/types.h"

QV_HSAKMT_EXTERN_C_BEGIN

#pragma pack(push, 4)

typedef enum {
  HSA_PROFILE_TYPE_PRIVILEGED_IMMEDIATE = 0,
  HSA_PROFILE_TYPE_PRIVILEGED_STREAMING = 1,
  HSA_PROFILE_TYPE_NONPRIV_IMMEDIATE = 2,
  HSA_PROFILE_TYPE_NONPRIV_STREAMING = 3,
} HSA_PROFILE_TYPE;

typedef union {
  HSAuint32 Value;
  struct {
    unsigned int Global : 1;      // bit 0
    unsigned int Resettable : 1;  // bit 1
    unsigned int ReadOnly : 1;    // bit 2
    unsigned int Stream : 1;      // bit 3
    unsigned int Reserved : 28;
  } ui32;
} HsaCounterFlags;

typedef struct {
  HSAuint32 Type;  // HSA_PROFILE_TYPE
  HSAuint64 CounterId;
  HSAuint32 CounterSizeInBits;
  HSAuint64 CounterMask;
  HsaCounterFlags Flags;
  HSAuint32 BlockIndex;
} HsaCounter;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounter, CounterId) == 4, "HsaCounter layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounter, CounterSizeInBits) == 12, "HsaCounter layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounter, CounterMask) == 16, "HsaCounter layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounter, Flags) == 24, "HsaCounter layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounter, BlockIndex) == 28, "HsaCounter layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaCounter) == 32, "HsaCounter layout");

typedef struct {
  HSA_UUID BlockId;
  HSAuint32 NumCounters;
  HSAuint32 NumConcurrent;
  HsaCounter Counters[1];  // NumCounters entries
} HsaCounterBlockProperties;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounterBlockProperties, NumCounters) == 16, "HsaCounterBlockProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounterBlockProperties, Counters) == 24, "HsaCounterBlockProperties layout");

typedef struct {
  HSAuint32 NumBlocks;
  HSAuint32 NumConcurrent;
  HsaCounterBlockProperties Blocks[1];  // NumBlocks variable-sized entries
} HsaCounterProperties;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaCounterProperties, Blocks) == 8, "HsaCounterProperties layout");

#pragma pack(pop)

/// Stores a pointer to the node's description (owned by HSAKMT, valid until
/// the KFD is closed), or null when the node has none.
HSAKMT_STATUS hsaKmtPmcGetCounterProperties(HSAuint32 nodeId, HsaCounterProperties** counterProperties);

QV_HSAKMT_EXTERN_C_END
