/*
 * Channel-descriptor constructors for C++ callers. The runtime exports the
 * specializations below and the half-precision helpers, so they are only
 * declared here; any other element type gets the empty descriptor.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_CHANNEL_DESCRIPTOR_H
#define QUORVANE_CUDA_BITS_RUNTIME_CHANNEL_DESCRIPTOR_H

#ifdef __cplusplus

#include "../cuda_runtime_api.h"

/* Every T without an explicit specialization below uses this primary template, so for example
   cudaCreateChannelDesc<double>() yields zero bits on all four channels with kind None. */
template <class T>
__inline__ __host__ cudaChannelFormatDesc cudaCreateChannelDesc(void)
{
    /* The five-argument call resolves to the non-template overload declared in
       runtime_api_texture.h, not back to this zero-argument template. */
    return cudaCreateChannelDesc(0, 0, 0, 0, cudaChannelFormatKindNone);
}

/* No specialization is declared for a half type, so half-precision descriptors come from these
   named functions instead of the template. */
__host__ cudaChannelFormatDesc cudaCreateChannelDescHalf(void);
__host__ cudaChannelFormatDesc cudaCreateChannelDescHalf1(void);
__host__ cudaChannelFormatDesc cudaCreateChannelDescHalf2(void);
__host__ cudaChannelFormatDesc cudaCreateChannelDescHalf4(void);

/* Each explicit specialization must be declared before any use of cudaCreateChannelDesc<T>() for
   that type. Otherwise the primary template is instantiated first, yielding the empty descriptor,
   and the later specialization becomes ill-formed. */
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<char>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<signed char>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<unsigned char>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<char1>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<uchar1>(void);
/* Vector types are covered only in 1, 2 and 4 component forms. A three-component type such as
   char3 falls back to the primary template. */
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<char2>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<uchar2>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<char4>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<uchar4>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<short>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<unsigned short>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<short1>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<ushort1>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<short2>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<ushort2>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<short4>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<ushort4>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<int>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<unsigned int>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<int1>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<uint1>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<int2>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<uint2>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<int4>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<uint4>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<float>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<float1>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<float2>(void);
template <> __host__ cudaChannelFormatDesc cudaCreateChannelDesc<float4>(void);

#endif /* __cplusplus */

#endif /* QUORVANE_CUDA_BITS_RUNTIME_CHANNEL_DESCRIPTOR_H */
