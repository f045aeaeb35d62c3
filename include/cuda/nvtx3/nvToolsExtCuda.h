/*
 * NVTX names for driver API objects: devices, contexts, streams and events.
 * The names are accepted and not kept (see nvToolsExt.h for linking).
 */
#ifndef QUORVANE_NVTX3_NVTOOLSEXTCUDA_H
#define QUORVANE_NVTX3_NVTOOLSEXTCUDA_H

#include "cuda.h"
#include "nvToolsExt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resource class 4, placed in the high 16 bits by NVTX_RESOURCE_MAKE_TYPE. */
#define NVTX_RESOURCE_CLASS_CUDA 4

typedef enum nvtxResourceCUDAType_t {
    /* Indices start at 1: (4 << 16) | 1 gives 0x40001, and the event type below is 0x40004. */
    NVTX_RESOURCE_TYPE_CUDA_DEVICE = NVTX_RESOURCE_MAKE_TYPE(CUDA, 1),
    NVTX_RESOURCE_TYPE_CUDA_CONTEXT = NVTX_RESOURCE_MAKE_TYPE(CUDA, 2),
    NVTX_RESOURCE_TYPE_CUDA_STREAM = NVTX_RESOURCE_MAKE_TYPE(CUDA, 3),
    NVTX_RESOURCE_TYPE_CUDA_EVENT = NVTX_RESOURCE_MAKE_TYPE(CUDA, 4)
} nvtxResourceCUDAType_t;

/* Exports of libquorvane_ToolsExt, one pair per object kind: the A form takes a char name and the
   W form a wchar_t name. */
void __VELDO_nvtxNameCuDeviceA(CUdevice device, const char *name);
void __VELDO_nvtxNameCuDeviceW(CUdevice device, const wchar_t *name);
void __VELDO_nvtxNameCuContextA(CUcontext context, const char *name);
void __VELDO_nvtxNameCuContextW(CUcontext context, const wchar_t *name);
void __VELDO_nvtxNameCuStreamA(CUstream stream, const char *name);
void __VELDO_nvtxNameCuStreamW(CUstream stream, const wchar_t *name);
void __VELDO_nvtxNameCuEventA(CUevent event, const char *name);
void __VELDO_nvtxNameCuEventW(CUevent event, const wchar_t *name);

/* Built with the same QUORVANE_NVTX_VOID macro as nvToolsExt.h, so NVTX_DISABLE reduces each
   wrapper to casting its arguments to void. */
QUORVANE_NVTX_INLINE void nvtxNameCuDeviceA(CUdevice device, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuDeviceA(device, name), ((void)device, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCuDeviceW(CUdevice device, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuDeviceW(device, name), ((void)device, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCuContextA(CUcontext context, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuContextA(context, name), ((void)context, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCuContextW(CUcontext context, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuContextW(context, name), ((void)context, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCuStreamA(CUstream stream, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuStreamA(stream, name), ((void)stream, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCuStreamW(CUstream stream, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuStreamW(stream, name), ((void)stream, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCuEventA(CUevent event, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuEventA(event, name), ((void)event, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCuEventW(CUevent event, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCuEventW(event, name), ((void)event, (void)name));
}

#ifdef UNICODE
/* With UNICODE defined, the unsuffixed names map to the wchar_t forms, and otherwise to the char
   forms below. */
#define nvtxNameCuDevice nvtxNameCuDeviceW
#define nvtxNameCuContext nvtxNameCuContextW
#define nvtxNameCuStream nvtxNameCuStreamW
#define nvtxNameCuEvent nvtxNameCuEventW
#else
#define nvtxNameCuDevice nvtxNameCuDeviceA
#define nvtxNameCuContext nvtxNameCuContextA
#define nvtxNameCuStream nvtxNameCuStreamA
#define nvtxNameCuEvent nvtxNameCuEventA
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_NVTX3_NVTOOLSEXTCUDA_H */
