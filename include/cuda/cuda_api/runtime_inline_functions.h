/*
 * Host-side constructors of the runtime's small structures: the vector
 * types (make_int2 ...) and the copy descriptors (make_cudaExtent ...).
 * The runtime exports its own definitions of the descriptor builders, so it
 * sees only the vector constructors.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_INLINE_FUNCTIONS_H
#define QUORVANE_CUDA_BITS_RUNTIME_INLINE_FUNCTIONS_H

#include <stddef.h>

#include "../driver_types.h"
#include "../vector_types.h"

/* Each constructor is static inline, so every including translation unit gets its own copy with no
   external symbol, and the header links cleanly into many sources. On plain host compilers
   __host__ and __device__ expand to nothing. The signed char parameter gives the range -128 to
   127, whatever signedness plain char has. */
static __inline__ __host__ __device__ struct char1 make_char1(signed char x)
{
    /* The brace initializer fills the struct's members in declaration order, so the first argument
       lands in the first member, the second in the next. */
    struct char1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct char2 make_char2(signed char x, signed char y)
{
    struct char2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct char3 make_char3(signed char x, signed char y, signed char z)
{
    struct char3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct char4 make_char4(
    signed char x, signed char y, signed char z, signed char w)
{
    struct char4 t = {x, y, z, w};
    return t;
}

/* With an unsigned char parameter, an int argument converts modulo 256, so -1 arrives as 255. */
static __inline__ __host__ __device__ struct uchar1 make_uchar1(unsigned char x)
{
    struct uchar1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct uchar2 make_uchar2(unsigned char x, unsigned char y)
{
    struct uchar2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct uchar3 make_uchar3(unsigned char x, unsigned char y, unsigned char z)
{
    struct uchar3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct uchar4 make_uchar4(
    unsigned char x, unsigned char y, unsigned char z, unsigned char w)
{
    struct uchar4 t = {x, y, z, w};
    return t;
}

static __inline__ __host__ __device__ struct short1 make_short1(short x)
{
    struct short1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct short2 make_short2(short x, short y)
{
    struct short2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct short3 make_short3(short x, short y, short z)
{
    struct short3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct short4 make_short4(short x, short y, short z, short w)
{
    struct short4 t = {x, y, z, w};
    return t;
}

/* With a 16-bit unsigned short, an argument of 70000 converts to 70000 - 65536 = 4464 before it is
   stored. */
static __inline__ __host__ __device__ struct ushort1 make_ushort1(unsigned short x)
{
    struct ushort1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct ushort2 make_ushort2(unsigned short x, unsigned short y)
{
    struct ushort2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct ushort3 make_ushort3(
    unsigned short x, unsigned short y, unsigned short z)
{
    struct ushort3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct ushort4 make_ushort4(
    unsigned short x, unsigned short y, unsigned short z, unsigned short w)
{
    struct ushort4 t = {x, y, z, w};
    return t;
}

static __inline__ __host__ __device__ struct int1 make_int1(int x)
{
    struct int1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct int2 make_int2(int x, int y)
{
    struct int2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct int3 make_int3(int x, int y, int z)
{
    struct int3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct int4 make_int4(int x, int y, int z, int w)
{
    struct int4 t = {x, y, z, w};
    return t;
}

/* A negative argument converts modulo 2^32 with a 32-bit unsigned int, so -1 is stored as
   4294967295. */
static __inline__ __host__ __device__ struct uint1 make_uint1(unsigned int x)
{
    struct uint1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct uint2 make_uint2(unsigned int x, unsigned int y)
{
    struct uint2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z)
{
    struct uint3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct uint4 make_uint4(
    unsigned int x, unsigned int y, unsigned int z, unsigned int w)
{
    struct uint4 t = {x, y, z, w};
    return t;
}

/* long int follows the platform data model: 64 bits on LP64 and 32 bits on ILP32. The long vectors
   therefore match the longlong or the int vectors in width depending on the target. */
static __inline__ __host__ __device__ struct long1 make_long1(long int x)
{
    struct long1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct long2 make_long2(long int x, long int y)
{
    struct long2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct long3 make_long3(long int x, long int y, long int z)
{
    struct long3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct long4 make_long4(long int x, long int y, long int z, long int w)
{
    struct long4 t = {x, y, z, w};
    return t;
}

static __inline__ __host__ __device__ struct ulong1 make_ulong1(unsigned long int x)
{
    struct ulong1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct ulong2 make_ulong2(unsigned long int x, unsigned long int y)
{
    struct ulong2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct ulong3 make_ulong3(
    unsigned long int x, unsigned long int y, unsigned long int z)
{
    struct ulong3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct ulong4 make_ulong4(
    unsigned long int x, unsigned long int y, unsigned long int z, unsigned long int w)
{
    struct ulong4 t = {x, y, z, w};
    return t;
}

/* long long is at least 64 bits on every target, so these vectors keep that width wherever long
   does not. */
static __inline__ __host__ __device__ struct longlong1 make_longlong1(long long int x)
{
    struct longlong1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct longlong2 make_longlong2(long long int x, long long int y)
{
    struct longlong2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct longlong3 make_longlong3(
    long long int x, long long int y, long long int z)
{
    struct longlong3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct longlong4 make_longlong4(
    long long int x, long long int y, long long int z, long long int w)
{
    struct longlong4 t = {x, y, z, w};
    return t;
}

static __inline__ __host__ __device__ struct ulonglong1 make_ulonglong1(unsigned long long int x)
{
    struct ulonglong1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct ulonglong2 make_ulonglong2(
    unsigned long long int x, unsigned long long int y)
{
    struct ulonglong2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct ulonglong3 make_ulonglong3(
    unsigned long long int x, unsigned long long int y, unsigned long long int z)
{
    struct ulonglong3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct ulonglong4 make_ulonglong4(
    unsigned long long int x, unsigned long long int y, unsigned long long int z, unsigned long long int w)
{
    struct ulonglong4 t = {x, y, z, w};
    return t;
}

/* A double argument converts to float and rounds, so make_float1(0.1) stores the float nearest
   0.1, not the exact double. */
static __inline__ __host__ __device__ struct float1 make_float1(float x)
{
    struct float1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct float2 make_float2(float x, float y)
{
    struct float2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct float3 make_float3(float x, float y, float z)
{
    struct float3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct float4 make_float4(float x, float y, float z, float w)
{
    struct float4 t = {x, y, z, w};
    return t;
}

/* The double constructors keep the argument at full double precision; no conversion happens for
   double arguments. */
static __inline__ __host__ __device__ struct double1 make_double1(double x)
{
    struct double1 t = {x};
    return t;
}

static __inline__ __host__ __device__ struct double2 make_double2(double x, double y)
{
    struct double2 t = {x, y};
    return t;
}

static __inline__ __host__ __device__ struct double3 make_double3(double x, double y, double z)
{
    struct double3 t = {x, y, z};
    return t;
}

static __inline__ __host__ __device__ struct double4 make_double4(double x, double y, double z, double w)
{
    struct double4 t = {x, y, z, w};
    return t;
}

#if !defined(__CUDART_API_VERSION_INTERNAL)
/* Fields are assigned by name rather than by a brace list, so the member order of cudaPitchedPtr
   does not matter here. The arguments map as d to ptr, p to pitch, xsz to xsize and ysz to ysize. */
static __inline__ __host__ struct cudaPitchedPtr make_cudaPitchedPtr(void *d, size_t p, size_t xsz, size_t ysz)
{
    struct cudaPitchedPtr s;
    s.ptr = d;
    s.pitch = p;
    s.xsize = xsz;
    s.ysize = ysz;
    return s;
}

/* Sets x, y and z by name, like the other descriptor builders, and checks no value. */
static __inline__ __host__ struct cudaPos make_cudaPos(size_t x, size_t y, size_t z)
{
    struct cudaPos p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

/* w, h and d go to width, height and depth. Nothing is validated, so make_cudaExtent(1024, 64, 0)
   returns an extent with depth 0 unchanged. */
static __inline__ __host__ struct cudaExtent make_cudaExtent(size_t w, size_t h, size_t d)
{
    struct cudaExtent e;
    e.width = w;
    e.height = h;
    e.depth = d;
    return e;
}
#endif

#endif /* QUORVANE_CUDA_BITS_RUNTIME_INLINE_FUNCTIONS_H */
