/*
 * Built-in vector types (char1 .. double4) and dim3, with the alignments
 * of the published runtime API: device code loads them as whole words.
 */
#ifndef __VECTOR_TYPES_H__
#define __VECTOR_TYPES_H__
#define QUORVANE_CUDA_VECTOR_TYPES_H

#include "cuda_api/runtime_host_defines.h"

/* One- and three-component types carry no __align__, so they keep their element's alignment: char1
   and char3 are 1-aligned, and char3 occupies 3 bytes with no padding to a fourth. */
struct __device_builtin__ char1 { signed char x; };
/* The alignment equals the size (2 bytes), which lets device code load both components as one
   16-bit word. */
struct __device_builtin__ __align__(2) char2 { signed char x; signed char y; };
struct __device_builtin__ char3 { signed char x; signed char y; signed char z; };
/* Four chars fill 4 bytes, so a 4-byte alignment makes the whole vector a single 32-bit word. */
struct __device_builtin__ __align__(4) char4 { signed char x; signed char y; signed char z; signed char w; };

struct __device_builtin__ uchar1 { unsigned char x; };
struct __device_builtin__ __align__(2) uchar2 { unsigned char x; unsigned char y; };
struct __device_builtin__ uchar3 { unsigned char x; unsigned char y; unsigned char z; };
struct __device_builtin__ __align__(4) uchar4 { unsigned char x; unsigned char y; unsigned char z; unsigned char w; };

struct __device_builtin__ short1 { short x; };
struct __device_builtin__ __align__(4) short2 { short x; short y; };
struct __device_builtin__ short3 { short x; short y; short z; };
/* 4 × 2 bytes = 8, so short4 is aligned to its full size and moves as one 64-bit word. */
struct __device_builtin__ __align__(8) short4 { short x; short y; short z; short w; };

struct __device_builtin__ ushort1 { unsigned short x; };
struct __device_builtin__ __align__(4) ushort2 { unsigned short x; unsigned short y; };
struct __device_builtin__ ushort3 { unsigned short x; unsigned short y; unsigned short z; };
struct __device_builtin__ __align__(8) ushort4 { unsigned short x; unsigned short y; unsigned short z; unsigned short w; };

struct __device_builtin__ int1 { int x; };
struct __device_builtin__ __align__(8) int2 { int x; int y; };
/* int3 is 12 bytes at 4-byte alignment, so unlike int4 it cannot be moved as one 16-byte word. */
struct __device_builtin__ int3 { int x; int y; int z; };
/* 16 bytes at 16-byte alignment is the widest alignment any type here gets; every larger vector
   below is capped at it. */
struct __device_builtin__ __align__(16) int4 { int x; int y; int z; int w; };

struct __device_builtin__ uint1 { unsigned int x; };
struct __device_builtin__ __align__(8) uint2 { unsigned int x; unsigned int y; };
struct __device_builtin__ uint3 { unsigned int x; unsigned int y; unsigned int z; };
struct __device_builtin__ __align__(16) uint4 { unsigned int x; unsigned int y; unsigned int z; unsigned int w; };

struct __device_builtin__ long1 { long int x; };
/* The alignment tracks sizeof(long int). With an 8-byte long it is 16, with a 4-byte long it is 8,
   and either way it matches the struct's size. */
struct __device_builtin__ __align__(2 * sizeof(long int)) long2 { long int x; long int y; };
struct __device_builtin__ long3 { long int x; long int y; long int z; };
/* Fixed at 16 rather than the size: with an 8-byte long, long4 is 32 bytes and spans two 16-byte
   words. */
struct __device_builtin__ __align__(16) long4 { long int x; long int y; long int z; long int w; };

struct __device_builtin__ ulong1 { unsigned long int x; };
struct __device_builtin__ __align__(2 * sizeof(unsigned long int)) ulong2 { unsigned long int x; unsigned long int y; };
struct __device_builtin__ ulong3 { unsigned long int x; unsigned long int y; unsigned long int z; };
struct __device_builtin__ __align__(16) ulong4 { unsigned long int x; unsigned long int y; unsigned long int z; unsigned long int w; };

struct __device_builtin__ longlong1 { long long int x; };
/* Two 8-byte elements make 16 bytes, so here the alignment equals the size whatever the platform's
   long width. */
struct __device_builtin__ __align__(16) longlong2 { long long int x; long long int y; };
struct __device_builtin__ longlong3 { long long int x; long long int y; long long int z; };
/* 32 bytes but aligned only to 16, the same cap as long4 and double4. */
struct __device_builtin__ __align__(16) longlong4 { long long int x; long long int y; long long int z; long long int w; };

struct __device_builtin__ ulonglong1 { unsigned long long int x; };
struct __device_builtin__ __align__(16) ulonglong2 { unsigned long long int x; unsigned long long int y; };
struct __device_builtin__ ulonglong3 { unsigned long long int x; unsigned long long int y; unsigned long long int z; };
struct __device_builtin__ __align__(16) ulonglong4 { unsigned long long int x; unsigned long long int y; unsigned long long int z; unsigned long long int w; };

struct __device_builtin__ float1 { float x; };
struct __device_builtin__ __align__(8) float2 { float x; float y; };
struct __device_builtin__ float3 { float x; float y; float z; };
/* float4 is 16 bytes at 16-byte alignment, matching int4 and uint4. */
struct __device_builtin__ __align__(16) float4 { float x; float y; float z; float w; };

struct __device_builtin__ double1 { double x; };
/* Like longlong2, double2 is 16 bytes and aligned to its size. */
struct __device_builtin__ __align__(16) double2 { double x; double y; };
struct __device_builtin__ double3 { double x; double y; double z; };
struct __device_builtin__ __align__(16) double4 { double x; double y; double z; double w; };

/* C code names the structs without the struct keyword too. */
typedef struct char1 char1; typedef struct char2 char2; typedef struct char3 char3; typedef struct char4 char4;
/* In C++ each typedef redeclares the name for its own struct, which the language permits, so both
   languages accept these lines. */
typedef struct uchar1 uchar1; typedef struct uchar2 uchar2; typedef struct uchar3 uchar3; typedef struct uchar4 uchar4;
typedef struct short1 short1; typedef struct short2 short2; typedef struct short3 short3; typedef struct short4 short4;
typedef struct ushort1 ushort1; typedef struct ushort2 ushort2; typedef struct ushort3 ushort3; typedef struct ushort4 ushort4;
typedef struct int1 int1; typedef struct int2 int2; typedef struct int3 int3; typedef struct int4 int4;
typedef struct uint1 uint1; typedef struct uint2 uint2; typedef struct uint3 uint3; typedef struct uint4 uint4;
typedef struct long1 long1; typedef struct long2 long2; typedef struct long3 long3; typedef struct long4 long4;
typedef struct ulong1 ulong1; typedef struct ulong2 ulong2; typedef struct ulong3 ulong3; typedef struct ulong4 ulong4;
typedef struct longlong1 longlong1; typedef struct longlong2 longlong2; typedef struct longlong3 longlong3; typedef struct longlong4 longlong4;
typedef struct ulonglong1 ulonglong1; typedef struct ulonglong2 ulonglong2; typedef struct ulonglong3 ulonglong3; typedef struct ulonglong4 ulonglong4;
typedef struct float1 float1; typedef struct float2 float2; typedef struct float3 float3; typedef struct float4 float4;
typedef struct double1 double1; typedef struct double2 double2; typedef struct double3 double3; typedef struct double4 double4;

/* There is no __align__, so dim3 is three unsigned ints, 12 bytes at 4-byte alignment, member for
   member the same as uint3. */
struct __device_builtin__ dim3 {
    unsigned int x;
    unsigned int y;
    unsigned int z;
#ifdef __cplusplus
    /* Unset dimensions default to 1, so dim3(n) is a one-dimensional shape. */
    __host__ __device__ constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
    /* The constructor is not explicit, so a uint3 converts to dim3 implicitly. For example,
       uint3{4, 2, 1} gives x 4, y 2 and z 1, and no defaults apply. */
    __host__ __device__ constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    /* Together with the constructor above, the two types convert both ways implicitly, copying
       each member. */
    __host__ __device__ constexpr operator uint3() const { return uint3{x, y, z}; }
#endif
};

/* The constructors exist only under __cplusplus. A dim3 in C therefore gets none of the default
   1s, and the code must set every member itself. */
typedef struct dim3 dim3;

#endif /* __VECTOR_TYPES_H__ */
