/*
 * External memory and external semaphore descriptors of the runtime API.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_INTEROP_TYPES_H
#define QUORVANE_CUDA_BITS_RUNTIME_INTEROP_TYPES_H

#include "runtime_array_types.h"
#include "runtime_handles.h"
#include "runtime_memory_types.h"

/* Values start at 1, so a zero-filled descriptor names no handle type. */
enum cudaExternalMemoryHandleType {
    cudaExternalMemoryHandleTypeOpaqueFd = 1,
    cudaExternalMemoryHandleTypeOpaqueWin32 = 2,
    cudaExternalMemoryHandleTypeOpaqueWin32Kmt = 3,
    cudaExternalMemoryHandleTypeD3D12Heap = 4,
    cudaExternalMemoryHandleTypeD3D12Resource = 5,
    cudaExternalMemoryHandleTypeD3D11Resource = 6,
    cudaExternalMemoryHandleTypeD3D11ResourceKmt = 7,
    cudaExternalMemoryHandleTypeNvSciBuf = 8
};

/* type picks the handle member: fd for OpaqueFd, win32 for the Win32 kinds, nvSciBufObject for
   NvSciBuf. The members share storage, so writing one overwrites the others. */
struct cudaExternalMemoryHandleDesc {
    enum cudaExternalMemoryHandleType type;
    union {
        int fd;
        struct {
            void *handle;
            const void *name;
        } win32;
        const void *nvSciBufObject;
    } handle;
    unsigned long long size;
    /* Takes bits such as cudaExternalMemoryDedicated (0x1). */
    unsigned int flags;
};

struct cudaExternalMemoryBufferDesc {
    /* offset and size are unsigned long long, so they stay 64 bits on every target, unlike size_t. */
    unsigned long long offset;
    unsigned long long size;
    unsigned int flags;
};

struct cudaExternalMemoryMipmappedArrayDesc {
    unsigned long long offset;
    struct cudaChannelFormatDesc formatDesc;
    struct cudaExtent extent;
    unsigned int flags;
    unsigned int numLevels;
};

/* Ten handle types, numbered 1 to 10; zero is not one of them. */
enum cudaExternalSemaphoreHandleType {
    cudaExternalSemaphoreHandleTypeOpaqueFd = 1,
    cudaExternalSemaphoreHandleTypeOpaqueWin32 = 2,
    cudaExternalSemaphoreHandleTypeOpaqueWin32Kmt = 3,
    cudaExternalSemaphoreHandleTypeD3D12Fence = 4,
    cudaExternalSemaphoreHandleTypeD3D11Fence = 5,
    cudaExternalSemaphoreHandleTypeNvSciSync = 6,
    cudaExternalSemaphoreHandleTypeKeyedMutex = 7,
    cudaExternalSemaphoreHandleTypeKeyedMutexKmt = 8,
    cudaExternalSemaphoreHandleTypeTimelineSemaphoreFd = 9,
    cudaExternalSemaphoreHandleTypeTimelineSemaphoreWin32 = 10
};

struct cudaExternalSemaphoreHandleDesc {
    enum cudaExternalSemaphoreHandleType type;
    union {
        int fd;
        struct {
            void *handle;
            const void *name;
        } win32;
        const void *nvSciSyncObj;
    } handle;
    unsigned int flags;
};

/* The first signal/wait records; the _v2 entry points take the later ones. */
struct cudaExternalSemaphoreSignalParams_v1 {
    /* fence, nvSciSync and keyedMutex sit side by side in a struct, not a union, so each has its
       own bytes. nvSciSync is itself a union whose 64-bit reserved member keeps it 8 bytes even
       where pointers are 4. */
    struct {
        struct {
            unsigned long long value;
        } fence;
        union {
            void *fence;
            unsigned long long reserved;
        } nvSciSync;
        struct {
            unsigned long long key;
        } keyedMutex;
    } params;
    unsigned int flags;
};

struct cudaExternalSemaphoreWaitParams_v1 {
    struct {
        struct {
            unsigned long long value;
        } fence;
        union {
            void *fence;
            unsigned long long reserved;
        } nvSciSync;
        struct {
            unsigned long long key;
            /* Only the wait forms carry timeoutMs next to the key. */
            unsigned int timeoutMs;
        } keyedMutex;
    } params;
    unsigned int flags;
};

struct cudaExternalSemaphoreSignalParams {
    struct {
        struct {
            unsigned long long value;
        } fence;
        union {
            void *fence;
            unsigned long long reserved;
        } nvSciSync;
        struct {
            unsigned long long key;
        } keyedMutex;
        /* Twelve reserved words bring the signal block to 8 + 8 + 8 + 48 = 72 bytes. */
        unsigned int reserved[12];
    } params;
    unsigned int flags;
    /* flags and reserved add 4 + 64 bytes; with 8-byte alignment, 72 + 68 = 140 rounds up to 144. */
    unsigned int reserved[16];
};

struct cudaExternalSemaphoreWaitParams {
    struct {
        struct {
            unsigned long long value;
        } fence;
        union {
            void *fence;
            unsigned long long reserved;
        } nvSciSync;
        struct {
            unsigned long long key;
            unsigned int timeoutMs;
        } keyedMutex;
        /* The key and timeoutMs pad to 16 bytes, so ten reserved words (40 bytes) give 8 + 8 + 16
           + 40 = 72, the same as the signal block. */
        unsigned int reserved[10];
    } params;
    unsigned int flags;
    unsigned int reserved[16];
};

/* numExtSems is the only length given for the two array pointers. */
struct cudaExternalSemaphoreSignalNodeParams {
    cudaExternalSemaphore_t *extSemArray;
    const struct cudaExternalSemaphoreSignalParams *paramsArray;
    unsigned int numExtSems;
};

/* Same members and layout as the unsuffixed record; this V2 form is the one cudaGraphNodeParams
   embeds as extSemSignal. */
struct cudaExternalSemaphoreSignalNodeParamsV2 {
    cudaExternalSemaphore_t *extSemArray;
    const struct cudaExternalSemaphoreSignalParams *paramsArray;
    unsigned int numExtSems;
};

struct cudaExternalSemaphoreWaitNodeParams {
    cudaExternalSemaphore_t *extSemArray;
    const struct cudaExternalSemaphoreWaitParams *paramsArray;
    unsigned int numExtSems;
};

/* Same layout as the unsuffixed wait record; this V2 form is the extSemWait member of
   cudaGraphNodeParams. */
struct cudaExternalSemaphoreWaitNodeParamsV2 {
    cudaExternalSemaphore_t *extSemArray;
    const struct cudaExternalSemaphoreWaitParams *paramsArray;
    unsigned int numExtSems;
};

#endif /* QUORVANE_CUDA_BITS_RUNTIME_INTEROP_TYPES_H */
