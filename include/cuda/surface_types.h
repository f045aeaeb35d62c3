/*
 * Surface types of the runtime API: surface objects and the legacy
 * surface reference record.
 */
#ifndef __SURFACE_TYPES_H__
#define __SURFACE_TYPES_H__
#define QUORVANE_CUDA_SURFACE_TYPES_H

#include "driver_types.h"

/* The 1D, 2D and 3D codes are 1 to 3 and the cubemap code is 0x0C; each layered code sets 0xF0
   above its base, so 0xF1 is 0xF0 | 0x01 and 0xFC is 0xF0 | 0x0C. */
#define cudaSurfaceType1D 0x01
#define cudaSurfaceType2D 0x02
#define cudaSurfaceType3D 0x03
#define cudaSurfaceTypeCubemap 0x0C
#define cudaSurfaceType1DLayered 0xF1
#define cudaSurfaceType2DLayered 0xF2
#define cudaSurfaceTypeCubemapLayered 0xFC

enum cudaSurfaceBoundaryMode {
    cudaBoundaryModeZero = 0,
    cudaBoundaryModeClamp = 1,
    cudaBoundaryModeTrap = 2
};

enum cudaSurfaceFormatMode {
    cudaFormatModeForced = 0,
    cudaFormatModeAuto = 1
};

/* The legacy record keeps only the channel format. */
struct __device_builtin__ surfaceReference {
    struct cudaChannelFormatDesc channelDesc;
};

/* A surface object is a 64-bit integer handle. */
typedef __device_builtin__ unsigned long long cudaSurfaceObject_t;

#endif /* __SURFACE_TYPES_H__ */
