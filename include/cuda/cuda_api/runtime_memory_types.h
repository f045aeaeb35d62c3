/*
 * Memory types of the runtime API: copy directions and parameter blocks,
 * pointer attributes, interprocess handles, managed-memory hints, memory
 * pools and stream-ordered allocation.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_MEMORY_TYPES_H
#define QUORVANE_CUDA_BITS_RUNTIME_MEMORY_TYPES_H

#include <stddef.h>

#include "runtime_flags.h"
#include "runtime_handles.h"

/* Direction of a copy. cudaMemcpyDefault has the runtime work out the direction from the pointer
   values themselves, so it needs unified virtual addressing. */
enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

/* Kind of memory that a pointer refers to, as reported in cudaPointerAttributes.type; zero means
   host memory the runtime does not know about. */
enum cudaMemoryType {
    cudaMemoryTypeUnregistered = 0,
    cudaMemoryTypeHost = 1,
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3
};

/* Linear memory with padded rows: pitch is the byte distance from the start of one row to the
   next, so row y begins at ptr + y * pitch (with pitch 128, row 3 starts 384 bytes in), while
   xsize and ysize give the logical width and height. */
struct cudaPitchedPtr {
    void *ptr;
    size_t pitch;
    size_t xsize;
    size_t ysize;
};

/* Size of a copy or allocation; width counts elements for array operands and bytes for linear
   memory. */
struct cudaExtent {
    size_t width;
    size_t height;
    size_t depth;
};

/* Starting offset inside the source or destination; for linear memory x is in bytes. */
struct cudaPos {
    size_t x;
    size_t y;
    size_t z;
};

/* Each side names either an array or a pitched pointer and leaves the other one empty, which is
   why callers usually zero the whole record before filling in one side. */
struct cudaMemcpy3DParms {
    cudaArray_t srcArray;
    struct cudaPos srcPos;
    struct cudaPitchedPtr srcPtr;
    cudaArray_t dstArray;
    struct cudaPos dstPos;
    struct cudaPitchedPtr dstPtr;
    struct cudaExtent extent;
    enum cudaMemcpyKind kind;
};

/* Copy parameters of a graph node; flags and reserved must be zero. */
struct cudaMemcpyNodeParams {
    int flags;
    int reserved[3];
    /* Embedded by value, so the node keeps its own copy of the layout described in the copy
       parameters. */
    struct cudaMemcpy3DParms copyParams;
};

/* Cross-device form of cudaMemcpy3DParms: it has no kind, and the two device ordinals name where
   source and destination live. */
struct cudaMemcpy3DPeerParms {
    cudaArray_t srcArray;
    struct cudaPos srcPos;
    struct cudaPitchedPtr srcPtr;
    int srcDevice;
    cudaArray_t dstArray;
    struct cudaPos dstPos;
    struct cudaPitchedPtr dstPtr;
    int dstDevice;
    struct cudaExtent extent;
};

/* Fills a 2D region: value is written to every element of elementSize bytes, width counts elements
   per row, and pitch is the byte step between rows. */
struct cudaMemsetParams {
    void *dst;
    size_t pitch;
    unsigned int value;
    unsigned int elementSize;
    size_t width;
    size_t height;
};

/* Same fields and order as cudaMemsetParams. */
struct cudaMemsetParamsV2 {
    void *dst;
    size_t pitch;
    unsigned int value;
    unsigned int elementSize;
    size_t width;
    size_t height;
};

/* Filled in by a pointer query; devicePointer and hostPointer are the addresses through which
   device and host code reach the same memory, when such an address exists. */
struct cudaPointerAttributes {
    enum cudaMemoryType type;
    int device;
    void *devicePointer;
    void *hostPointer;
};

/* Interprocess handles are opaque 64-byte blobs passed between processes. */
typedef struct cudaIpcEventHandle_st {
    char reserved[CUDA_IPC_HANDLE_SIZE];
} cudaIpcEventHandle_t;

typedef struct cudaIpcMemHandle_st {
    char reserved[CUDA_IPC_HANDLE_SIZE];
} cudaIpcMemHandle_t;

typedef struct cudaMemFabricHandle_st {
    char reserved[CUDA_IPC_HANDLE_SIZE];
} cudaMemFabricHandle_t;

/* Managed-memory hints come in set/unset pairs, and each pair is undone by its partner value. */
enum cudaMemoryAdvise {
    cudaMemAdviseSetReadMostly = 1,
    cudaMemAdviseUnsetReadMostly = 2,
    cudaMemAdviseSetPreferredLocation = 3,
    cudaMemAdviseUnsetPreferredLocation = 4,
    cudaMemAdviseSetAccessedBy = 5,
    cudaMemAdviseUnsetAccessedBy = 6
};

/* Attributes that can be read back for a managed range; the Type/Id pairs split a location into
   the two fields of cudaMemLocation. */
enum cudaMemRangeAttribute {
    cudaMemRangeAttributeReadMostly = 1,
    cudaMemRangeAttributePreferredLocation = 2,
    cudaMemRangeAttributeAccessedBy = 3,
    cudaMemRangeAttributeLastPrefetchLocation = 4,
    cudaMemRangeAttributePreferredLocationType = 5,
    cudaMemRangeAttributePreferredLocationId = 6,
    cudaMemRangeAttributeLastPrefetchLocationType = 7,
    cudaMemRangeAttributeLastPrefetchLocationId = 8
};

/* Invalid and None share the value 0, so a zero-initialised cudaMemLocation carries that type and
   the two names cannot be told apart. */
enum cudaMemLocationType {
    cudaMemLocationTypeInvalid = 0,
    cudaMemLocationTypeNone = 0,
    cudaMemLocationTypeDevice = 1,
    cudaMemLocationTypeHost = 2,
    cudaMemLocationTypeHostNuma = 3,
    cudaMemLocationTypeHostNumaCurrent = 4
};

struct cudaMemLocation {
    enum cudaMemLocationType type;
    int id;
};

/* ReadWrite is 3 so that it contains the Read bit 1 as well. */
enum cudaMemAccessFlags {
    cudaMemAccessFlagsProtNone = 0,
    cudaMemAccessFlagsProtRead = 1,
    cudaMemAccessFlagsProtReadWrite = 3
};

struct cudaMemAccessDesc {
    struct cudaMemLocation location;
    enum cudaMemAccessFlags flags;
};

enum cudaMemAllocationType {
    cudaMemAllocationTypeInvalid = 0x0,
    cudaMemAllocationTypePinned = 0x1,
    cudaMemAllocationTypeManaged = 0x2,
    /* The 0x7FFFFFFF member keeps the enum the size of a 32-bit int. */
    cudaMemAllocationTypeMax = 0x7FFFFFFF
};

/* Single-bit values that can be OR-ed together to request several export handle types for one
   pool. */
enum cudaMemAllocationHandleType {
    cudaMemHandleTypeNone = 0x0,
    cudaMemHandleTypePosixFileDescriptor = 0x1,
    cudaMemHandleTypeWin32 = 0x2,
    cudaMemHandleTypeWin32Kmt = 0x4,
    cudaMemHandleTypeFabric = 0x8
};

/* 88 bytes; the reserved tail keeps the record size across releases. */
struct cudaMemPoolProps {
    enum cudaMemAllocationType allocType;
    enum cudaMemAllocationHandleType handleTypes;
    struct cudaMemLocation location;
    void *win32SecurityAttributes;
    size_t maxSize;
    unsigned short usage;
    /* On a 64-bit target the named fields take 34 bytes (4+4+8+8+8+2), and these 54 bytes bring
       the record to its 88. */
    unsigned char reserved[54];
};

struct cudaMemPoolPtrExportData {
    unsigned char reserved[64];
};

/* The first three entries are reuse policies toggled on or off, the release threshold is a byte
   count, and the last four report current and peak reserved and used bytes. */
enum cudaMemPoolAttr {
    cudaMemPoolReuseFollowEventDependencies = 0x1,
    cudaMemPoolReuseAllowOpportunistic = 0x2,
    cudaMemPoolReuseAllowInternalDependencies = 0x3,
    cudaMemPoolAttrReleaseThreshold = 0x4,
    cudaMemPoolAttrReservedMemCurrent = 0x5,
    cudaMemPoolAttrReservedMemHigh = 0x6,
    cudaMemPoolAttrUsedMemCurrent = 0x7,
    cudaMemPoolAttrUsedMemHigh = 0x8
};

/* accessDescs points at accessDescCount descriptors that stay owned by the caller; dptr is written
   back with the address the allocation node will produce. */
struct cudaMemAllocNodeParams {
    struct cudaMemPoolProps poolProps;
    const struct cudaMemAccessDesc *accessDescs;
    size_t accessDescCount;
    size_t bytesize;
    void *dptr;
};

struct cudaMemAllocNodeParamsV2 {
    struct cudaMemPoolProps poolProps;
    const struct cudaMemAccessDesc *accessDescs;
    size_t accessDescCount;
    size_t bytesize;
    void *dptr;
};

/* dptr must be an address produced by a graph allocation node. */
struct cudaMemFreeNodeParams {
    void *dptr;
};

enum cudaGraphMemAttributeType {
    cudaGraphMemAttrUsedMemCurrent = 0x0,
    cudaGraphMemAttrUsedMemHigh = 0x1,
    cudaGraphMemAttrReservedMemCurrent = 0x2,
    cudaGraphMemAttrReservedMemHigh = 0x3
};

/* Batched copies */
enum cudaMemcpyFlags {
    cudaMemcpyFlagDefault = 0x0,
    cudaMemcpyFlagPreferOverlapWithCompute = 0x1
};

/* Max exists only to fix the enum at 32 bits; Stream, DuringApiCall and Any say how long the
   source may still be read after the call. */
enum cudaMemcpySrcAccessOrder {
    cudaMemcpySrcAccessOrderInvalid = 0x0,
    cudaMemcpySrcAccessOrderStream = 0x1,
    cudaMemcpySrcAccessOrderDuringApiCall = 0x2,
    cudaMemcpySrcAccessOrderAny = 0x3,
    cudaMemcpySrcAccessOrderMax = 0x7FFFFFFF
};

/* Per-copy options for a batch; the location hints describe where source and destination live, and
   flags takes cudaMemcpyFlags values. */
struct cudaMemcpyAttributes {
    enum cudaMemcpySrcAccessOrder srcAccessOrder;
    struct cudaMemLocation srcLocHint;
    struct cudaMemLocation dstLocHint;
    unsigned int flags;
};

enum cudaMemcpy3DOperandType {
    cudaMemcpyOperandTypePointer = 0x1,
    cudaMemcpyOperandTypeArray = 0x2,
    cudaMemcpyOperandTypeMax = 0x7FFFFFFF
};

struct cudaOffset3D {
    size_t x;
    size_t y;
    size_t z;
};

/* type chooses which member of op is meaningful: op.ptr for a pointer operand, op.array for an
   array operand; reading the other member gives nothing valid. */
struct cudaMemcpy3DOperand {
    enum cudaMemcpy3DOperandType type;
    union {
        struct {
            void *ptr;
            size_t rowLength;
            size_t layerHeight;
            struct cudaMemLocation locHint;
        } ptr;
        struct {
            cudaArray_t array;
            struct cudaOffset3D offset;
        } array;
    } op;
};

/* One entry of a 3D batch: both operands may independently be pointers or arrays, with extent
   applied to each. */
struct cudaMemcpy3DBatchOp {
    struct cudaMemcpy3DOperand src;
    struct cudaMemcpy3DOperand dst;
    struct cudaExtent extent;
    enum cudaMemcpySrcAccessOrder srcAccessOrder;
    unsigned int flags;
};

#endif /* QUORVANE_CUDA_BITS_RUNTIME_MEMORY_TYPES_H */
