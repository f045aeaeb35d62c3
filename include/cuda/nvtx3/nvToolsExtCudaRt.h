/*
 * NVTX names for runtime API objects: devices, streams and events. The
 * names are accepted and not kept (see nvToolsExt.h for linking).
 */
#ifndef QUORVANE_NVTX3_NVTOOLSEXTCUDART_H
#define QUORVANE_NVTX3_NVTOOLSEXTCUDART_H

#include "driver_types.h"
#include "nvToolsExt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resource class 5, above the driver API class 4. */
#define NVTX_RESOURCE_CLASS_CUDART 5

typedef enum nvtxResourceCUDARTType_t {
    /* Indices start at 0 here: the device type is 5 << 16, or 0x50000, and the stream type is
       0x50001. */
    NVTX_RESOURCE_TYPE_CUDART_DEVICE = NVTX_RESOURCE_MAKE_TYPE(CUDART, 0),
    NVTX_RESOURCE_TYPE_CUDART_STREAM = NVTX_RESOURCE_MAKE_TYPE(CUDART, 1),
    NVTX_RESOURCE_TYPE_CUDART_EVENT = NVTX_RESOURCE_MAKE_TYPE(CUDART, 2)
} nvtxResourceCUDARTType_t;

/* The device is the runtime's int device number, not a CUdevice. */
void __VELDO_nvtxNameCudaDeviceA(int device, const char *name);
void __VELDO_nvtxNameCudaDeviceW(int device, const wchar_t *name);
void __VELDO_nvtxNameCudaStreamA(cudaStream_t stream, const char *name);
void __VELDO_nvtxNameCudaStreamW(cudaStream_t stream, const wchar_t *name);
void __VELDO_nvtxNameCudaEventA(cudaEvent_t event, const char *name);
void __VELDO_nvtxNameCudaEventW(cudaEvent_t event, const wchar_t *name);

/* Same forwarding as the other wrappers: with NVTX_DISABLE, only void casts of the arguments
   remain. */
QUORVANE_NVTX_INLINE void nvtxNameCudaDeviceA(int device, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCudaDeviceA(device, name), ((void)device, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCudaDeviceW(int device, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCudaDeviceW(device, name), ((void)device, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCudaStreamA(cudaStream_t stream, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCudaStreamA(stream, name), ((void)stream, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCudaStreamW(cudaStream_t stream, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCudaStreamW(stream, name), ((void)stream, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCudaEventA(cudaEvent_t event, const char *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCudaEventA(event, name), ((void)event, (void)name));
}
QUORVANE_NVTX_INLINE void nvtxNameCudaEventW(cudaEvent_t event, const wchar_t *name) {
    QUORVANE_NVTX_VOID(__VELDO_nvtxNameCudaEventW(event, name), ((void)event, (void)name));
}

#ifdef UNICODE
/* Under UNICODE the unsuffixed names map to the wchar_t forms, and otherwise to the char forms. */
#define nvtxNameCudaDevice nvtxNameCudaDeviceW
#define nvtxNameCudaStream nvtxNameCudaStreamW
#define nvtxNameCudaEvent nvtxNameCudaEventW
#else
#define nvtxNameCudaDevice nvtxNameCudaDeviceA
#define nvtxNameCudaStream nvtxNameCudaStreamA
#define nvtxNameCudaEvent nvtxNameCudaEventA
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_NVTX3_NVTOOLSEXTCUDART_H */
