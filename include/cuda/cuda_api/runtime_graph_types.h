/*
 * Graph and stream-capture types of the runtime API.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_GRAPH_TYPES_H
#define QUORVANE_CUDA_BITS_RUNTIME_GRAPH_TYPES_H

#include <stddef.h>

#include "../vector_types.h"
#include "runtime_handles.h"
#include "runtime_interop_types.h"
#include "runtime_launch_types.h"
#include "runtime_memory_types.h"

enum cudaStreamCaptureStatus {
    cudaStreamCaptureStatusNone = 0,
    cudaStreamCaptureStatusActive = 1,
    cudaStreamCaptureStatusInvalidated = 2
};

enum cudaStreamCaptureMode {
    cudaStreamCaptureModeGlobal = 0,
    cudaStreamCaptureModeThreadLocal = 1,
    cudaStreamCaptureModeRelaxed = 2
};

/* Add is 0 and Set is 1, so a flags argument of 0 adds dependencies rather than replacing them. */
enum cudaStreamUpdateCaptureDependenciesFlags {
    cudaStreamAddCaptureDependencies = 0x0,
    cudaStreamSetCaptureDependencies = 0x1
};

enum cudaUserObjectFlags {
    cudaUserObjectNoDestructorSync = 0x1
};

/* Move is bit 0 and the only flag defined, so the valid flag words are 0 and 1. */
enum cudaUserObjectRetainFlags {
    cudaGraphUserObjectMove = 0x1
};

/* The numbering skips 0x0c. The 13 named kinds run 0x00 to 0x0b and then 0x0d, so Count takes 0x0e
   (14). It bounds the values rather than counting the kinds, so a table indexed by node type needs
   14 slots. */
enum cudaGraphNodeType {
    cudaGraphNodeTypeKernel = 0x00,
    cudaGraphNodeTypeMemcpy = 0x01,
    cudaGraphNodeTypeMemset = 0x02,
    cudaGraphNodeTypeHost = 0x03,
    cudaGraphNodeTypeGraph = 0x04,
    cudaGraphNodeTypeEmpty = 0x05,
    cudaGraphNodeTypeWaitEvent = 0x06,
    cudaGraphNodeTypeEventRecord = 0x07,
    cudaGraphNodeTypeExtSemaphoreSignal = 0x08,
    cudaGraphNodeTypeExtSemaphoreWait = 0x09,
    cudaGraphNodeTypeMemAlloc = 0x0a,
    cudaGraphNodeTypeMemFree = 0x0b,
    cudaGraphNodeTypeConditional = 0x0d,
    cudaGraphNodeTypeCount
};

/* Default is 0, so an edge whose data is all zeros is an ordinary dependency. */
typedef enum cudaGraphDependencyType_enum {
    cudaGraphDependencyTypeDefault = 0,
    cudaGraphDependencyTypeProgrammatic = 1
} cudaGraphDependencyType;

/* 8 bytes per edge; the reserved bytes must be zero. */
typedef struct cudaGraphEdgeData_st {
    /* Every member is unsigned char, so the three fields and five reserved bytes pack into 8 bytes
       with no padding. */
    unsigned char from_port;
    unsigned char to_port;
    /* Holds a cudaGraphDependencyType value narrowed to one byte; both defined values, 0 and 1,
       fit. */
    unsigned char type;
    unsigned char reserved[5];
} cudaGraphEdgeData;

/* Success is 0 and every failure code is nonzero, so a zero result means the update was taken. */
enum cudaGraphExecUpdateResult {
    cudaGraphExecUpdateSuccess = 0x0,
    cudaGraphExecUpdateError = 0x1,
    cudaGraphExecUpdateErrorTopologyChanged = 0x2,
    cudaGraphExecUpdateErrorNodeTypeChanged = 0x3,
    cudaGraphExecUpdateErrorFunctionChanged = 0x4,
    cudaGraphExecUpdateErrorParametersChanged = 0x5,
    cudaGraphExecUpdateErrorNotSupported = 0x6,
    cudaGraphExecUpdateErrorUnsupportedFunctionChange = 0x7,
    cudaGraphExecUpdateErrorAttributesChanged = 0x8
};

typedef struct cudaGraphExecUpdateResultInfo_st {
    enum cudaGraphExecUpdateResult result;
    cudaGraphNode_t errorNode;
    cudaGraphNode_t errorFromNode;
} cudaGraphExecUpdateResultInfo;

typedef enum cudaGraphInstantiateResult {
    cudaGraphInstantiateSuccess = 0,
    cudaGraphInstantiateError = 1,
    cudaGraphInstantiateInvalidStructure = 2,
    cudaGraphInstantiateNodeOperationNotSupported = 3,
    cudaGraphInstantiateMultipleDevicesNotSupported = 4,
    cudaGraphInstantiateConditionalHandleUnused = 5
} cudaGraphInstantiateResult;

/* Each flag is its own bit (1, 2, 4, 8), so they OR together: Upload with UseNodePriority gives
   10. */
enum cudaGraphInstantiateFlags {
    cudaGraphInstantiateFlagAutoFreeOnLaunch = 1,
    cudaGraphInstantiateFlagUpload = 2,
    cudaGraphInstantiateFlagDeviceLaunch = 4,
    cudaGraphInstantiateFlagUseNodePriority = 8
};

typedef struct cudaGraphInstantiateParams_st {
    /* The field is 64 bits wide, though the defined instantiate flags use only bits 0 to 3. */
    unsigned long long flags;
    cudaStream_t uploadStream;
    cudaGraphNode_t errNode_out;
    cudaGraphInstantiateResult result_out;
} cudaGraphInstantiateParams;

/* Bits 0, 2 to 10 and 15 are defined, while bit 1 and bits 11 to 14 are unused. Verbose with
   Handles gives 1 | 1024 = 0x401. */
enum cudaGraphDebugDotFlags {
    cudaGraphDebugDotFlagsVerbose = 1 << 0,
    cudaGraphDebugDotFlagsKernelNodeParams = 1 << 2,
    cudaGraphDebugDotFlagsMemcpyNodeParams = 1 << 3,
    cudaGraphDebugDotFlagsMemsetNodeParams = 1 << 4,
    cudaGraphDebugDotFlagsHostNodeParams = 1 << 5,
    cudaGraphDebugDotFlagsEventNodeParams = 1 << 6,
    cudaGraphDebugDotFlagsExtSemasSignalNodeParams = 1 << 7,
    cudaGraphDebugDotFlagsExtSemasWaitNodeParams = 1 << 8,
    cudaGraphDebugDotFlagsKernelNodeAttributes = 1 << 9,
    cudaGraphDebugDotFlagsHandles = 1 << 10,
    cudaGraphDebugDotFlagsConditionalNodeParams = 1 << 15
};

/* Device-side updates of device-updatable kernel nodes. */
enum cudaGraphKernelNodeField {
    /* Invalid is 0, so a zero-filled update record names no field. */
    cudaGraphKernelNodeFieldInvalid = 0,
    cudaGraphKernelNodeFieldGridDim = 1,
    cudaGraphKernelNodeFieldParam = 2,
    cudaGraphKernelNodeFieldEnabled = 3
};

/* field says which member of updateData applies: gridDim for GridDim, param for Param, isEnabled
   for Enabled. The union members share storage, so only the selected one holds a meaningful value. */
struct cudaGraphKernelNodeUpdate {
    cudaGraphDeviceNode_t node;
    enum cudaGraphKernelNodeField field;
    union {
        dim3 gridDim;
        struct {
            /* Describes a span of size bytes starting at offset, read through pValue; with offset
               16 and size 8 the span covers bytes 16 to 23. */
            const void *pValue;
            size_t offset;
            size_t size;
        } param;
        unsigned int isEnabled;
    } updateData;
};

/* Conditional nodes */
enum cudaGraphConditionalHandleFlags {
    cudaGraphCondAssignDefault = 1
};

/* If, While and Switch are 0, 1 and 2, so a zeroed type reads as If. */
enum cudaGraphConditionalNodeType {
    cudaGraphCondTypeIf = 0,
    cudaGraphCondTypeWhile = 1,
    cudaGraphCondTypeSwitch = 2
};

struct cudaConditionalNodeParams {
    /* This is the 64-bit integer cudaGraphConditionalHandle, not a pointer like the other graph
       handles. */
    cudaGraphConditionalHandle handle;
    enum cudaGraphConditionalNodeType type;
    unsigned int size;
    cudaGraph_t *phGraph_out;
};

/* Clone is 0, so zero-initialized child-graph parameters select Clone. */
enum cudaGraphChildGraphNodeOwnership {
    cudaGraphChildGraphOwnershipClone = 0,
    cudaGraphChildGraphOwnershipMove = 1
};

struct cudaChildGraphNodeParams {
    cudaGraph_t graph;
    enum cudaGraphChildGraphNodeOwnership ownership;
};

/* Record and wait parameters share the same single-handle layout but are distinct types, so a
   pointer to one is not accepted where the other is expected. */
struct cudaEventRecordNodeParams {
    cudaEvent_t event;
};

struct cudaEventWaitNodeParams {
    cudaEvent_t event;
};

/*
 * 256 bytes: a type tag, then one member per node kind. In C++ the kernel
 * member's dim3 fields leave the record without a default constructor, as
 * in the published declaration: initialize it with = {}.
 */
struct cudaGraphNodeParams {
    /* type says which union member is meaningful. With reserved0 it fills the first 16 bytes (4 +
       12), so the union starts at offset 16. */
    enum cudaGraphNodeType type;
    int reserved0[3];
    union {
        /* Twenty-nine 8-byte entries make the union at least 232 bytes, and 16 + 232 + 8 = 256 as
           long as no member is larger. */
        long long reserved1[29];
        struct cudaKernelNodeParamsV2 kernel;
        struct cudaMemcpyNodeParams memcpy;
        struct cudaMemsetParamsV2 memset;
        struct cudaHostNodeParamsV2 host;
        struct cudaChildGraphNodeParams graph;
        struct cudaEventWaitNodeParams eventWait;
        struct cudaEventRecordNodeParams eventRecord;
        struct cudaExternalSemaphoreSignalNodeParamsV2 extSemSignal;
        struct cudaExternalSemaphoreWaitNodeParamsV2 extSemWait;
        struct cudaMemAllocNodeParamsV2 alloc;
        struct cudaMemFreeNodeParams free;
        struct cudaConditionalNodeParams conditional;
    };
    /* These 8 bytes close the record after the union and hold no node data. */
    long long reserved2;
};

#endif /* QUORVANE_CUDA_BITS_RUNTIME_GRAPH_TYPES_H */
