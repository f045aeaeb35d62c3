// Memory interface of HSAKMT: allocation, mapping to GPUs, registration of
// existing memory, sharing between processes, graphics handles, shared
// virtual memory attributes, XNACK and pointer queries.
//
// The system keeps one address for CPU and GPU: it asks for memory at fixed
// addresses and insists that the GPU address reported by a mapping is the
// CPU address (or 0).
#pragma once

#include "hsakmt/types.h"

QV_HSAKMT_EXTERN_C_BEGIN

#pragma pack(push, 4)

/// Allocation and registration flags; bit positions fixed by the interface.
typedef union {
  HSAuint32 Value;
  struct {
    unsigned int NonPaged : 1;             // bit 0, 0x1
    unsigned int CachePolicy : 2;          // bits 1-2
    unsigned int ReadOnly : 1;             // bit 3
    unsigned int PageSize : 2;             // bits 4-5
    unsigned int HostAccess : 1;           // bit 6, 0x40
    unsigned int NoSubstitute : 1;         // bit 7, 0x80
    unsigned int GDSMemory : 1;            // bit 8
    unsigned int Scratch : 1;              // bit 9
    unsigned int AtomicAccessFull : 1;     // bit 10
    unsigned int AtomicAccessPartial : 1;  // bit 11
    unsigned int ExecuteAccess : 1;        // bit 12, 0x1000
    unsigned int CoarseGrain : 1;          // bit 13, 0x2000
    unsigned int AQLQueueMemory : 1;       // bit 14
    unsigned int FixedAddress : 1;         // bit 15, 0x8000
    unsigned int NoNUMABind : 1;           // bit 16
    unsigned int Uncached : 1;             // bit 17, 0x20000
    unsigned int NoAddress : 1;            // bit 18
    unsigned int OnlyAddress : 1;          // bit 19
    unsigned int ExtendedCoherent : 1;     // bit 20, 0x100000
    unsigned int GTTAccess : 1;            // bit 21
    unsigned int Contiguous : 1;           // bit 22
    unsigned int Reserved : 9;
  } ui32;
} HsaMemFlags;
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaMemFlags) == 4, "HsaMemFlags layout");

/// Mapping flags of hsaKmtMapMemoryToGPUNodes.
typedef union {
  HSAuint32 Value;
  struct {
    unsigned int Reserved1 : 1;    // bit 0
    unsigned int CachePolicy : 2;  // bits 1-2
    unsigned int ReadOnly : 1;     // bit 3
    unsigned int PageSize : 2;     // bits 4-5 (0x10: the graphics mapping)
    unsigned int HostAccess : 1;   // bit 6, 0x40
    unsigned int Migrate : 1;      // bit 7
    unsigned int Probe : 1;        // bit 8
    unsigned int Reserved : 23;
  } ui32;
} HsaMemMapFlags;
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaMemMapFlags) == 4, "HsaMemMapFlags layout");

/// Opaque handle that carries memory to another process.
typedef struct {
  HSAuint32 ShareHandle[8];
} HsaSharedMemoryHandle;
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaSharedMemoryHandle) == 32, "HsaSharedMemoryHandle layout");

typedef enum {
  HSA_POINTER_UNKNOWN = 0,
  HSA_POINTER_ALLOCATED = 1,
  HSA_POINTER_REGISTERED_USER = 2,
  HSA_POINTER_REGISTERED_GRAPHICS = 3,
  HSA_POINTER_REGISTERED_SHARED = 4,
  HSA_POINTER_RESERVED_ADDR = 5,
} HSA_POINTER_TYPE;

/// Answer of hsaKmtQueryPointerInfo: 68 bytes, packed to 4.
typedef struct {
  HSAuint32 Type;  // HSA_POINTER_TYPE
  HSAuint32 Node;
  HsaMemFlags MemFlags;
  void* CPUAddress;
  HSAuint64 GPUAddress;
  HSAuint64 SizeInBytes;
  HSAuint32 NRegisteredNodes;
  HSAuint32 NMappedNodes;
  const HSAuint32* RegisteredNodes;
  const HSAuint32* MappedNodes;
  void* UserData;
} HsaPointerInfo;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, Node) == 4, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, MemFlags) == 8, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, CPUAddress) == 12, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, GPUAddress) == 20, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, SizeInBytes) == 28, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, NRegisteredNodes) == 36, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, NMappedNodes) == 40, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, RegisteredNodes) == 44, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, MappedNodes) == 52, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaPointerInfo, UserData) == 60, "HsaPointerInfo layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaPointerInfo) == 68, "HsaPointerInfo layout");

/// Result of registering a graphics buffer (dma-buf).
typedef struct {
  void* MemoryAddress;
  HSAuint64 SizeInBytes;
  const void* Metadata;
  HSAuint32 MetadataSizeInBytes;
  HSAuint32 Reserved;
} HsaGraphicsResourceInfo;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaGraphicsResourceInfo, SizeInBytes) == 8, "HsaGraphicsResourceInfo layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaGraphicsResourceInfo, MetadataSizeInBytes) == 24, "HsaGraphicsResourceInfo layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaGraphicsResourceInfo) == 32, "HsaGraphicsResourceInfo layout");

/// Shared-virtual-memory attribute types (the driver's SVM interface).
typedef enum {
  HSA_SVM_ATTR_PREFERRED_LOC = 0,
  HSA_SVM_ATTR_PREFETCH_LOC = 1,
  HSA_SVM_ATTR_ACCESS = 2,
  HSA_SVM_ATTR_ACCESS_IN_PLACE = 3,
  HSA_SVM_ATTR_NO_ACCESS = 4,
  HSA_SVM_ATTR_SET_FLAGS = 5,
  HSA_SVM_ATTR_CLR_FLAGS = 6,
  HSA_SVM_ATTR_GRANULARITY = 7,
} HSA_SVM_ATTR_TYPE;

/// Flag bits of HSA_SVM_ATTR_SET_FLAGS / HSA_SVM_ATTR_CLR_FLAGS.
enum {
  HSA_SVM_FLAG_HOST_ACCESS = 0x1,
  HSA_SVM_FLAG_COHERENT = 0x2,
  HSA_SVM_FLAG_HIVE_LOCAL = 0x4,
  HSA_SVM_FLAG_GPU_RO = 0x8,
  HSA_SVM_FLAG_GPU_EXEC = 0x10,
  HSA_SVM_FLAG_GPU_READ_MOSTLY = 0x20,
  HSA_SVM_FLAG_GPU_ALWAYS_MAPPED = 0x40,
  HSA_SVM_FLAG_EXT_COHERENT = 0x80,
};

typedef struct {
  HSAuint32 type;  // HSA_SVM_ATTR_TYPE
  HSAuint32 value;
} HSA_SVM_ATTRIBUTE;
QV_HSAKMT_STATIC_ASSERT(sizeof(HSA_SVM_ATTRIBUTE) == 8, "HSA_SVM_ATTRIBUTE layout");

#pragma pack(pop)

/// With FixedAddress set, *memoryAddress is the address asked for on input.
HSAKMT_STATUS hsaKmtAllocMemory(HSAuint32 preferredNode, HSAuint64 sizeInBytes, HsaMemFlags memFlags,
                                void** memoryAddress);
HSAKMT_STATUS hsaKmtFreeMemory(void* memoryAddress, HSAuint64 sizeInBytes);
HSAKMT_STATUS hsaKmtMapMemoryToGPUNodes(void* memoryAddress, HSAuint64 memorySizeInBytes,
                                        HSAuint64* alternateVAGPU, HsaMemMapFlags memMapFlags,
                                        HSAuint64 numberOfNodes, HSAuint32* nodeArray);
HSAKMT_STATUS hsaKmtUnmapMemoryToGPU(void* memoryAddress);
HSAKMT_STATUS hsaKmtRegisterMemoryWithFlags(void* memoryAddress, HSAuint64 memorySizeInBytes,
                                            HsaMemFlags memFlags);
HSAKMT_STATUS hsaKmtDeregisterMemory(void* memoryAddress);
HSAKMT_STATUS hsaKmtShareMemory(void* memoryAddress, HSAuint64 sizeInBytes,
                                HsaSharedMemoryHandle* sharedMemoryHandle);
/// A non-null *memoryAddress on input asks for the import at that address.
HSAKMT_STATUS hsaKmtRegisterSharedHandle(const HsaSharedMemoryHandle* sharedMemoryHandle, void** memoryAddress,
                                         HSAuint64* sizeInBytes);
HSAKMT_STATUS hsaKmtRegisterGraphicsHandleToNodes(HSAuint64 graphicsResourceHandle,
                                                  HsaGraphicsResourceInfo* graphicsResourceInfo,
                                                  HSAuint64 numberOfNodes, HSAuint32* nodeArray);
HSAKMT_STATUS hsaKmtSVMSetAttr(void* startAddress, HSAuint64 size, unsigned int numAttributes,
                               HSA_SVM_ATTRIBUTE* attributes);
HSAKMT_STATUS hsaKmtSetXNACKMode(HSAint32 enable);
HSAKMT_STATUS hsaKmtGetXNACKMode(HSAint32* enable);
/// Bytes of the node's frame buffer that can still be allocated.
HSAKMT_STATUS hsaKmtAvailableMemory(HSAuint32 nodeId, HSAuint64* availableBytes);
HSAKMT_STATUS hsaKmtQueryPointerInfo(const void* pointer, HsaPointerInfo* pointerInfo);

QV_HSAKMT_EXTERN_C_END
